// The whole window against pages that misbehave: one that never answers, one whose script
// never returns, and ones that open windows or start downloads. The window keeps answering,
// the other pane keeps loading, and nothing leaves the panes.
#include "browsertestmain.h"
#include "formrun.h"
#include "httpserver.h"
#include "testpages.h"

#include "app/tform1.h"
#include "browser/engine/engine.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWindow>

#include <memory>

using namespace std::chrono_literals;
using app::TForm1;
using httptest::HttpServer;

namespace {

constexpr int loadTimeoutMs = 20000;
// How long the engine may take to remove a refused download's temporary file: normally some
// milliseconds, on a loaded machine once more than 20 s.
constexpr int leftoverTimeoutMs = 60000;

// Home, data, cache, configuration and working folder of this run, made in main() before
// the engine starts, so whatever the engine writes lands where the tests can look.
QTemporaryDir *sandbox = nullptr;

// Counts its beats and keeps the longest time between two: a blocked GUI thread shows as
// a long gap.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setInterval(20ms);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_longestGapMs = std::max(m_longestGapMs, m_sinceLast.restart());
            ++m_beats;
        });
        m_sinceLast.start();
        m_timer.start();
    }
    int beats() const { return m_beats; }
    qint64 longestGapMs() const { return m_longestGapMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longestGapMs = 0;
    int m_beats = 0;
};

// A click as the window system delivers it: queued, handled when the event loop gets to it.
void postClick(QWidget *widget)
{
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton,
                                                        Qt::NoModifier));
}

// The visible top-level windows of this process.
QList<QWindow *> visibleWindows()
{
    QList<QWindow *> windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            windows << window;
    }
    return windows;
}

// Files under the sandbox named like the download, or holding its bytes, or half-done ones.
QStringList traces(const QString &fileName, const QByteArray &payload)
{
    QStringList found;
    const QString stem = QFileInfo(fileName).completeBaseName();
    QDirIterator it(sandbox->path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        bool trace = name.contains(stem) || name.endsWith(QLatin1String(".crdownload"));
        if (!trace && it.fileInfo().size() < 64 * 1024 * 1024) {
            QFile file(path);
            trace = file.open(QIODevice::ReadOnly) && file.readAll().contains(payload);
        }
        if (trace)
            found << path;
    }
    return found;
}

// Waits until a look finds nothing and returns what the last look found. Each round looks
// once: a file that comes and goes between two looks would make QTRY's repeated
// evaluation report a failure that its own message says is none.
template<typename Look>
QStringList waitUntilNone(Look look, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QStringList found = look();
    while (!found.isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(50);
        found = look();
    }
    return found;
}

QStringList workingFolderEntries()
{
    return QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                     | QDir::System);
}

} // namespace

class WebFaultsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void anUnansweredPageLeavesTheCountdownTheWindowAndTheOtherPaneGoing();
    void aScriptThatNeverReturnsLeavesTheWindowAndTheOtherPaneGoing_data();
    void aScriptThatNeverReturnsLeavesTheWindowAndTheOtherPaneGoing();
    void aPaneStuckInAScriptTakesItsSlotsNextLoad_data();
    void aPaneStuckInAScriptTakesItsSlotsNextLoad();
    void nothingLeavesThePane_data();
    void nothingLeavesThePane();
    void cleanupTestCase();

private:
    // The window with short ticks (interval 1 is one tick) and the persistent profile the
    // application uses, in this run's sandbox.
    std::unique_ptr<FormRun> createForm();
    void setSlot(TForm1 &form, int slot, const QString &address, const QString &interval);
    QPushButton *button(TForm1 &form, int number);

    HttpServer m_server;
    QTemporaryDir m_settings;
    // File name and payload of every download the panes refused.
    QList<std::pair<QString, QByteArray>> m_downloads;
};

void WebFaultsTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    QVERIFY(m_settings.isValid());
    m_server.stall(QStringLiteral("/never"));
    m_server.serveHtml(QStringLiteral("/lower"), testpages::ordinary(QStringLiteral("lower")));
    m_server.serveHtml(QStringLiteral("/page"), testpages::ordinary(QStringLiteral("page")));
    m_server.serveHtml(QStringLiteral("/popup"), testpages::ordinary(QStringLiteral("popup")));
    // The title says the loop is about to begin. It begins in a task of its own: an engine
    // may tell a new title only once the script that set it has returned.
    m_server.serveHtml(QStringLiteral("/spin"),
                       testpages::withBody(QStringLiteral("spin"), R"(<script>
setTimeout(() => { document.title = 'spinning'; setTimeout(() => { while (true) {} }, 50); }, 100);
</script>)"));
}

void WebFaultsTest::init()
{
    m_server.clearRequests();
}

std::unique_ptr<FormRun> WebFaultsTest::createForm()
{
    // The application's persistent profile, as users run it.
    auto run = std::make_unique<FormRun>(m_settings.path(), nullptr, 200ms);
    return run->create() ? std::move(run) : nullptr;
}

void WebFaultsTest::setSlot(TForm1 &form, int slot, const QString &address, const QString &interval)
{
    form.slotControls(slot).address->setText(address);
    form.slotControls(slot).interval->setText(interval);
}

QPushButton *WebFaultsTest::button(TForm1 &form, int number)
{
    return form.findChild<QPushButton *>(QStringLiteral("Button%1").arg(number));
}

void WebFaultsTest::anUnansweredPageLeavesTheCountdownTheWindowAndTheOtherPaneGoing()
{
    const std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    TForm1 *form = &run->form;
    setSlot(*form, 1, m_server.url(QStringLiteral("/never")).toString(), QStringLiteral("2"));
    setSlot(*form, 5, m_server.url(QStringLiteral("/lower")).toString(), QStringLiteral("1"));
    // What the Refresh button shows after each tick of the stuck slot.
    QStringList captions;
    connect(form->slot(1)->timer(), &QTimer::timeout, form,
            [&] { captions << button(*form, 1)->text(); });
    Heartbeat heartbeat;

    button(*form, 9)->click();
    button(*form, 13)->click();
    // Every second tick asks the silent server again; meanwhile the lower pane loads on
    // every tick. Counted at the server: on a busy machine a load can still be finishing
    // when the next tick replaces it.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/never")) >= 4, loadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/lower")) >= 6, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(form->pane(2)->title(), QStringLiteral("lower"), loadTimeoutMs);
    // The countdown went on through the hanging loads: 1, 0 (load), 1, 0 (load), ...
    QVERIFY(captions.size() >= 7);
    for (qsizetype i = 0; i < captions.size(); ++i)
        QCOMPARE(captions[i], refresh::countdownCaption(i % 2 == 0 ? 1 : 0));

    // A click queued like the window system's is handled while the load hangs.
    postClick(button(*form, 13));
    QTRY_VERIFY_WITH_TIMEOUT(!form->slot(5)->isRunning(), 5000);
    QVERIFY(form->slot(1)->isRunning());
    // The lower pane's last load is shown, in a renderer that answers.
    QTRY_COMPARE_WITH_TIMEOUT(form->pane(2)->title(), QStringLiteral("lower"), loadTimeoutMs);
    QCOMPARE(testpages::evaluate(*form->pane(2), QStringLiteral("6 * 7")), QVariant(42));
    qInfo("heartbeat: %d beats, longest gap %lld ms", heartbeat.beats(), heartbeat.longestGapMs());
    QVERIFY2(heartbeat.longestGapMs() < 2000, "the GUI thread was held up");
}

void WebFaultsTest::aScriptThatNeverReturnsLeavesTheWindowAndTheOtherPaneGoing_data()
{
    QTest::addColumn<QString>("lowerHost");
    // One site in both panes may share a renderer process with the spinning page.
    QTest::newRow("other pane on the same site") << QStringLiteral("127.0.0.1");
    QTest::newRow("other pane on another site") << QStringLiteral("localhost");
}

void WebFaultsTest::aScriptThatNeverReturnsLeavesTheWindowAndTheOtherPaneGoing()
{
    QFETCH(QString, lowerHost);
    const std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    TForm1 *form = &run->form;
    QUrl lower = m_server.url(QStringLiteral("/lower"));
    lower.setHost(lowerHost);
    setSlot(*form, 1, m_server.url(QStringLiteral("/spin")).toString(), QStringLiteral("30"));
    setSlot(*form, 5, lower.toString(), QStringLiteral("1"));

    browser::Pane *upper = form->pane(1);
    browser::Pane *lowerPane = form->pane(2);
    button(*form, 1)->click();
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("spinning"), loadTimeoutMs);
    // The loop has begun once the page stops answering scripts.
    QTRY_VERIFY_WITH_TIMEOUT(!testpages::evaluate(*upper, QStringLiteral("1"), 1500ms).isValid(),
                             loadTimeoutMs);

    Heartbeat heartbeat;
    QElapsedTimer sinceStart;
    sinceStart.start();
    button(*form, 13)->click();
    // Counted at the server: a load replaced by the next tick's on a busy machine still went out.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/lower")) >= 5, loadTimeoutMs);
    const qint64 fiveLoadsMs = sinceStart.elapsed();
    qInfo("lower pane: 5 loads in %lld ms (ideal 1000 ms); heartbeat longest gap %lld ms",
          fiveLoadsMs, heartbeat.longestGapMs());

    postClick(button(*form, 13));
    QTRY_VERIFY_WITH_TIMEOUT(!form->slot(5)->isRunning(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(lowerPane->title(), QStringLiteral("lower"), loadTimeoutMs);
    // Its script runs as well, not only its loads.
    QCOMPARE(testpages::evaluate(*lowerPane, QStringLiteral("6 * 7")), QVariant(42));
    QVERIFY2(heartbeat.longestGapMs() < 2000, "the GUI thread was held up");
}

void WebFaultsTest::aPaneStuckInAScriptTakesItsSlotsNextLoad_data()
{
    QTest::addColumn<QString>("nextHost");
    QTest::newRow("next address on another site") << QStringLiteral("localhost");
    QTest::newRow("next address on the same site") << QStringLiteral("127.0.0.1");
}

void WebFaultsTest::aPaneStuckInAScriptTakesItsSlotsNextLoad()
{
    QFETCH(QString, nextHost);
    const std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    TForm1 *form = &run->form;
    setSlot(*form, 1, m_server.url(QStringLiteral("/spin")).toString(), QStringLiteral("30"));
    browser::Pane *upper = form->pane(1);
    button(*form, 1)->click();
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("spinning"), loadTimeoutMs);

    QUrl next = m_server.url(QStringLiteral("/page"));
    next.setHost(nextHost);
    form->slotControls(1).address->setText(next.toString());
    button(*form, 1)->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/page")), 1, loadTimeoutMs);
    // Another site gets a renderer process of its own and the engine drops the stuck one.
    // The same site is sent to the stuck process, which never takes the new page in, until
    // the pane finds its renderer stuck, ends it and loads the page again.
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("page"), loadTimeoutMs);
    QCOMPARE(testpages::evaluate(*upper, QStringLiteral("6 * 7")), QVariant(42));
}

void WebFaultsTest::nothingLeavesThePane_data()
{
    QTest::addColumn<QByteArray>("body"); // of the page slot 1 loads; FILE is the download
    QTest::addColumn<bool>("triesWindow"); // without a click: the title says when it has tried
    QTest::addColumn<bool>("downloads");
    QTest::addColumn<bool>("addressIsTheDownload");

    QTest::newRow("window.open")
        << QByteArray("<script>window.open('/popup'); document.title = 'tried';</script>")
        << true << false << false;
    QTest::newRow("link with target _blank")
        << QByteArray(R"(<a id="l" target="_blank" href="/popup">x</a>
                         <script>document.getElementById('l').click();
                         document.title = 'tried';</script>)")
        << true << false << false;
    QTest::newRow("twenty window.open")
        << QByteArray("<script>for (let i = 0; i < 20; ++i) window.open('/popup', 'w' + i);"
                      "document.title = 'tried';</script>")
        << true << false << false;
    QTest::newRow("window.open of a download")
        << QByteArray("<script>window.open('FILE'); document.title = 'tried';</script>")
        << true << false << false;
    QTest::newRow("link to a download")
        << QByteArray(R"(<a id="l" href="FILE">x</a>
                         <script>document.getElementById('l').click();</script>)")
        << false << true << false;
    QTest::newRow("link with the download attribute")
        << QByteArray(R"(<a id="l" download href="FILE">x</a>
                         <script>document.getElementById('l').click();</script>)")
        << false << true << false;
    QTest::newRow("the slot's address is a download") << QByteArray() << false << true << true;
}

void WebFaultsTest::nothingLeavesThePane()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, triesWindow);
    QFETCH(bool, downloads);
    QFETCH(bool, addressIsTheDownload);

    const QString fileName = QStringLiteral("torvelle-%1.csv")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString filePath = u'/' + fileName;
    const QByteArray payload = "payload-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    m_server.serve(filePath, httptest::download(payload.repeated(4096), fileName));
    body.replace("FILE", filePath.toUtf8());
    m_server.serveHtml(QStringLiteral("/opener"), testpages::withBody(QStringLiteral("opener"), body));

    const std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    TForm1 *form = &run->form;
    const QList<QWindow *> windowsBefore = visibleWindows();
    const QStringList workingFolderBefore = workingFolderEntries();
    const QString address = addressIsTheDownload ? m_server.url(filePath).toString()
                                                 : m_server.url(QStringLiteral("/opener")).toString();
    setSlot(*form, 1, address, QStringLiteral("30"));
    browser::Pane *upper = form->pane(1);

    button(*form, 1)->click();
    if (triesWindow) {
        // No one clicked: the window is not opened, the pane keeps its page.
        QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("tried"), loadTimeoutMs);
        QCOMPARE(upper->url().path(), QStringLiteral("/opener"));
    }
    if (downloads)
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(filePath), 1, loadTimeoutMs);
    QCOMPARE(visibleWindows(), windowsBefore);
    QCOMPARE(QApplication::topLevelWidgets().count(), 1);
    // The engine streams the first bytes into a hidden temporary file before the profile
    // refuses the download; the refusal removes it, on a loaded machine much later, and the
    // file may even appear only after the refusal. Nothing may stay behind: waited for here
    // and, for files that come later, once more at the end of the run.
    if (downloads)
        m_downloads.append({fileName, payload});
    const QStringList seen = traces(fileName, payload);
    if (!seen.isEmpty())
        qInfo("just after the refusal: %s", qPrintable(seen.join(QLatin1String(", "))));
    const QStringList left =
        waitUntilNone([&] { return traces(fileName, payload); }, leftoverTimeoutMs);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    QCOMPARE(workingFolderEntries(), workingFolderBefore);
    // The pane still does what its slot asks.
    form->slotControls(1).address->setText(m_server.url(QStringLiteral("/page")).toString());
    button(*form, 1)->click();
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("page"), loadTimeoutMs);
    QCOMPARE(visibleWindows(), windowsBefore);
    QCOMPARE(m_server.requestCount(QStringLiteral("/popup")), 0);
    if (!downloads)
        QCOMPARE(m_server.requestCount(filePath), 0);
}

void WebFaultsTest::cleanupTestCase()
{
    const auto leftovers = [this] {
        QStringList found;
        for (const auto &[fileName, payload] : std::as_const(m_downloads))
            found += traces(fileName, payload);
        return found;
    };
    const QStringList left = waitUntilNone(leftovers, leftoverTimeoutMs);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
}

int main(int argc, char *argv[])
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    sandbox = &scratch;
    for (const char *folder : {"home", "data", "cache", "config", "work"})
        QDir(scratch.path()).mkpath(QString::fromLatin1(folder));
    qputenv("HOME", scratch.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toLocal8Bit());
    QDir::setCurrent(scratch.filePath(QStringLiteral("work")));

    return testsupport::runBrowserTest<WebFaultsTest>(argc, argv);
}

#include "tst_web_faults.moc"
