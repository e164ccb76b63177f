// A pane whose renderer holds more than its budget: a fresh renderer takes the page over,
// right after a load of the page has been shown, or at once when it is far past; one log line
// says so, and a page that is over again at once is not replaced again soon. Budgets are set
// above what the renderer holds for a plain page: an engine's own share (a WebKitGTK web
// process holds 150 MiB and more for a page of a few lines) differs between releases.
#include "browsertestmain.h"
#include "httpserver.h"
#include "logrecorder.h"
#include "testpages.h"

#include "browser/memorybudget.h"
#include "browser/pane.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using httptest::HttpServer;

namespace {

constexpr int loadTimeoutMs = 20000;

// Fills `mib` MiB of memory of its own, 16 MiB at a time, after its load; then says so in
// its title.
QByteArray growingPage(int mib)
{
    return testpages::withBody(
        QStringLiteral("growing"),
        "<script>self.hoard = []; const want = " + QByteArray::number(mib / 16) + ";"
        "addEventListener('load', () => { const grow = setInterval(() => {"
        "  self.hoard.push(new Uint8Array(16 << 20).fill(7));"
        "  if (self.hoard.length >= want) { clearInterval(grow); document.title = 'grown'; }"
        "}, 20); });</script>");
}

// Loads the plain page in `pane` and says what its renderer then holds, in MiB; 0 if it
// cannot be read. The engine's default budget is far above it, so nothing is replaced.
int plainPageMiB(browser::Pane &pane, const QUrl &still)
{
    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    pane.navigate(still.toString());
    if (!loaded.wait(loadTimeoutMs) || !QTest::qWaitFor([&] { return pane.view()->rendererPid() > 0; }, loadTimeoutMs))
        return 0;
    // What it holds once the page is laid out and shown, not while it starts.
    QTest::qWait(500);
    return int(browser::MemoryBudget::residentKiB(pane.view()->rendererPid().value_or(0)) / 1024);
}

// Over a plain page's share, by this much: a page that grows 64 MiB stays within it.
constexpr int headroomMiB = 128;

} // namespace

class WebMemoryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void aRendererOverItsBudgetIsReplaced_data();
    void aRendererOverItsBudgetIsReplaced();
    void onlyThePaneOverItsBudgetIsTouched();

private:
    HttpServer m_server;
};

void WebMemoryTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    for (const int mib : {64, 256, 640})
        m_server.serveHtml(QStringLiteral("/grow%1").arg(mib), growingPage(mib));
    m_server.serveHtml(QStringLiteral("/still"), testpages::ordinary(QStringLiteral("still")));
}

void WebMemoryTest::init()
{
    m_server.clearRequests();
}

void WebMemoryTest::aRendererOverItsBudgetIsReplaced_data()
{
    QTest::addColumn<int>("pageMiB"); // what the page adds to a plain page's share
    QTest::addColumn<int>("farPastFactor");
    QTest::addColumn<QString>("when"); // how the log line says it was replaced; empty: it is not

    // The budget is the plain page's share and headroomMiB; twice that is far past it for a
    // page that adds 640 MiB while the plain page's share is below 384 MiB.
    QTest::newRow("within its budget") << 64 << 2 << QString();
    QTest::newRow("past it: after the next load") << 256 << 100 << QStringLiteral("after a load");
    QTest::newRow("far past it: at once") << 640 << 2 << QStringLiteral("at once");
}

void WebMemoryTest::aRendererOverItsBudgetIsReplaced()
{
    QFETCH(int, pageMiB);
    QFETCH(int, farPastFactor);
    QFETCH(QString, when);
    const QString path = QStringLiteral("/grow%1").arg(pageMiB);
    const QString address = m_server.url(path).toString();

    LogRecorder log;
    browser::Pane pane;
    pane.resize(400, 300);
    pane.show();
    const int plainMiB = plainPageMiB(pane, m_server.url(QStringLiteral("/still")));
    QVERIFY2(plainMiB > 0 && plainMiB < 384, qPrintable(QString::number(plainMiB)));
    const int budgetMiB = plainMiB + headroomMiB;
    browser::Pane::Recovery recovery;
    recovery.memory.check = 200ms;
    recovery.memory.budgetKiB = qint64(budgetMiB) * 1024;
    recovery.memory.farPastFactor = farPastFactor;
    pane.setRecovery(recovery);
    QSignalSpy ended(pane.view(), &browser::engine::WebView::rendererEnded);
    pane.navigate(address);
    QTRY_VERIFY_WITH_TIMEOUT(pane.view()->rendererPid() > 0, loadTimeoutMs);
    qint64 pid = pane.view()->rendererPid().value_or(0);

    if (when != QLatin1String("at once")) {
        QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("grown"), loadTimeoutMs);
        // The page's own: the engine may have moved it from the process that came first.
        pid = pane.view()->rendererPid().value_or(0);
        // The renderer does hold the page's memory.
        QVERIFY2(browser::MemoryBudget::residentKiB(pid) >= qint64(pageMiB) * 1024,
                 qPrintable(QString::number(browser::MemoryBudget::residentKiB(pid))));
        // Nothing happens before the slot loads the page again: the page shown stays.
        QVERIFY(!QTest::qWaitFor([&] { return !ended.isEmpty(); }, 1500));
        QCOMPARE(m_server.requestCount(path), 1);
        QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
        pane.navigate(address);
        QVERIFY(loaded.wait(loadTimeoutMs));
    }
    if (when.isEmpty()) {
        QVERIFY(!QTest::qWaitFor([&] { return !ended.isEmpty(); }, 1500));
        QCOMPARE(pane.view()->rendererPid().value_or(0), pid);
        QCOMPARE(log.lines, QStringList());
        return;
    }

    // Ended, and the page loaded again in a fresh renderer.
    QVERIFY(ended.wait(loadTimeoutMs) || !ended.isEmpty());
    const int before = when == QLatin1String("at once") ? 1 : 2;
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(path), before + 1, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("grown"), loadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(pane.view()->rendererPid() > 0, loadTimeoutMs);
    QVERIFY(pane.view()->rendererPid() != pid);
    QCOMPARE(log.lines.size(), 1);
    const QRegularExpression line(
        QStringLiteral("^torvelle: a pane: the renderer held \\d+ MiB, over its budget of %1 MiB; "
                       "replaced by a fresh one %2, loading %3 again$")
            .arg(budgetMiB)
            .arg(when, QRegularExpression::escape(address)));
    QVERIFY2(line.match(log.lines.first()).hasMatch(), qPrintable(log.lines.first()));

    // The fresh renderer is over its budget again at once: it is not replaced again within
    // the back-off's first minute, after a load or not.
    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    pane.navigate(address);
    QVERIFY(loaded.wait(loadTimeoutMs));
    QVERIFY(!QTest::qWaitFor([&] { return ended.size() > 1; }, 2000));
    QCOMPARE(m_server.requestCount(path), before + 2);
    QCOMPARE(log.lines.size(), 1);
}

void WebMemoryTest::onlyThePaneOverItsBudgetIsTouched()
{
    // Two panes with one profile, as in the window: each reads its own renderer.
    LogRecorder log;
    browser::Pane upper;
    browser::Pane lower;
    for (browser::Pane *pane : {&upper, &lower}) {
        pane->resize(400, 300);
        pane->show();
    }
    upper.setObjectName(QStringLiteral("WebBrowser1"));
    lower.setObjectName(QStringLiteral("WebBrowser2"));
    const int plainMiB = plainPageMiB(lower, m_server.url(QStringLiteral("/still")));
    QVERIFY2(plainMiB > 0 && plainMiB < 384, qPrintable(QString::number(plainMiB)));
    browser::Pane::Recovery recovery;
    recovery.memory.check = 200ms;
    recovery.memory.budgetKiB = qint64(plainMiB + headroomMiB) * 1024;
    recovery.memory.farPastFactor = 2;
    for (browser::Pane *pane : {&upper, &lower})
        pane->setRecovery(recovery);
    QSignalSpy upperEnded(upper.view(), &browser::engine::WebView::rendererEnded);
    QSignalSpy lowerEnded(lower.view(), &browser::engine::WebView::rendererEnded);
    const qint64 lowerPid = lower.view()->rendererPid().value_or(0);

    upper.navigate(m_server.url(QStringLiteral("/grow640")).toString());
    QTRY_VERIFY_WITH_TIMEOUT(!upperEnded.isEmpty(), loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/grow640")), 2, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(upper.title(), QStringLiteral("grown"), loadTimeoutMs);
    QVERIFY(upper.view()->rendererPid() > 0);
    QVERIFY(upper.view()->rendererPid() != lowerPid);
    QCOMPARE(lower.view()->rendererPid().value_or(0), lowerPid);
    QCOMPARE(lowerEnded.size(), 0);
    QCOMPARE(m_server.requestCount(QStringLiteral("/still")), 1);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(QStringLiteral("torvelle: WebBrowser1: the renderer held ")),
             qPrintable(log.lines.first()));
}

TORVELLE_BROWSER_TEST_MAIN(WebMemoryTest)

#include "tst_web_memory.moc"
