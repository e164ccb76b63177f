// Panes whose renderer hangs in a script, is killed or crashes: the pane shows its page
// again by itself, says so in one log line, and the other pane and the countdowns go on.
#include "browsertestmain.h"
#include "formrun.h"
#include "httpserver.h"
#include "logrecorder.h"
#include "testpages.h"
#include "webprocesses.h"

#include "browser/engine/capabilities.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using httptest::HttpServer;

namespace {

constexpr int loadTimeoutMs = 20000;

int successfulLoads(const QSignalSpy &loaded)
{
    return int(std::count_if(loaded.begin(), loaded.end(),
                             [](const QList<QVariant> &args) { return args.at(0).toBool(); }));
}

// Sets the title, then spins (`busyMs` < 0: for ever) and sets the title again.
QByteArray spinningPage(const QString &title, int busyMs)
{
    const QByteArray loop = busyMs < 0
        ? QByteArray("while (true) {}")
        : "const end = Date.now() + " + QByteArray::number(busyMs)
              + "; while (Date.now() < end) {} document.title = 'done';";
    // The loop begins in a task of its own: an engine may tell a new title only once the
    // script that set it has returned.
    return testpages::withBody(title, "<script>setTimeout(() => { document.title = 'spinning'; "
                                      "setTimeout(() => { " + loop + " }, 50); }, 100);</script>");
}

// A watch patient enough that a healthy renderer on a busy machine, a new one included,
// answers in time.
browser::Pane::Recovery patientWatch()
{
    browser::Pane::Recovery recovery;
    recovery.watch.probe = 500ms;
    recovery.watch.patience = 5000ms;
    return recovery;
}

// The line of a pane whose renderer was ended while its page hung and a slot kept loading:
// ended by the slot's load where loads leave from the renderer, else by the watch.
QString hangLine(const browser::Pane &pane)
{
    return pane.view()->loadsGoThroughRenderer()
        ? QStringLiteral("torvelle: WebBrowser1: the renderer has not responded for 1 s as a load "
                         "fell due and was ended; loading %1 in a fresh one")
        : QStringLiteral("torvelle: WebBrowser1: the renderer has not responded for 10 s and was "
                         "ended; loading %1 again after 1 s");
}

} // namespace

class WebRecoveryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void aHangingPageIsShownAgainWhileTheOtherPaneLosesNoLoad();
    void aLoadDueDuringAHangGoesOutOnTime_data();
    void aLoadDueDuringAHangGoesOutOnTime();
    void loadsDueWhileAPageHangsAsItIsParsedGoOutOnTime();
    void aPageBusyForFiveSecondsIsLeftAlone();
    void aPageThatNeverAnswersIsNoStuckRenderer_data();
    void aPageThatNeverAnswersIsNoStuckRenderer();
    void aScriptAddressThatNeverReturnsGivesThePageBack();
    void aDeadRendererIsReplacedWhileTheSlotsAreStopped_data();
    void aDeadRendererIsReplacedWhileTheSlotsAreStopped();
    void aPageThatCrashesAtEveryLoadIsReloadedOnlyAFewTimesPerWindow();

private:
    // The window with short ticks (interval 1 is one tick) and the real recovery periods.
    std::unique_ptr<FormRun> createForm();

    HttpServer m_server;
    QTemporaryDir m_settings;
};

void WebRecoveryTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    QVERIFY(m_settings.isValid());
    m_server.serveHtml(QStringLiteral("/page"), testpages::ordinary(QStringLiteral("page")));
    m_server.serveHtml(QStringLiteral("/lower"), testpages::ordinary(QStringLiteral("lower")));
}

void WebRecoveryTest::init()
{
    m_server.clearRequests();
}

std::unique_ptr<FormRun> WebRecoveryTest::createForm()
{
    app::TForm1::Options options = FormRun::options(m_settings.path(), nullptr);
    options.tickPeriod = 200ms;
    options.autosaveDelay = 1h;
    auto run = std::make_unique<FormRun>(options);
    return run->create() ? std::move(run) : nullptr;
}

void WebRecoveryTest::aHangingPageIsShownAgainWhileTheOtherPaneLosesNoLoad()
{
    m_server.serveHtml(QStringLiteral("/hang"), spinningPage(QStringLiteral("hang"), -1));
    std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    LogRecorder log;
    browser::Pane *upper = run->form.pane(1);
    browser::Pane *lower = run->form.pane(2);
    // The upper slot keeps loading the same site into the stuck renderer, every 400 ms.
    run->edit(1)->setText(m_server.url(QStringLiteral("/hang")).toString());
    run->interval(1)->setText(QStringLiteral("2"));
    run->edit(5)->setText(m_server.url(QStringLiteral("/lower")).toString());
    run->interval(5)->setText(QStringLiteral("2"));
    int lowerReloads = 0;
    connect(run->form.slot(5), &refresh::Slot::reloadRequested, upper, [&] { ++lowerReloads; });

    run->button("Button1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("spinning"), loadTimeoutMs);
    QElapsedTimer sinceHang;
    sinceHang.start();
    run->button("Button9")->click();
    run->button("Button13")->click();
    // From now on the same address serves a page that renders.
    m_server.serveHtml(QStringLiteral("/hang"), testpages::ordinary(QStringLiteral("recovered")));
    const int requestsAtHang = m_server.requestCount(QStringLiteral("/hang"));

    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("recovered"), 30000);
    const qint64 recoveredMs = sinceHang.elapsed();
    QCOMPARE(testpages::evaluate(*upper, QStringLiteral("6 * 7")), QVariant(42));
    // The 15 s goal is bench_soak's; here the time is only reported.
    qInfo("hang to a rendered page of the same site: %lld ms", recoveredMs);
    // The slot's countdown went on loading meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/hang")) > requestsAtHang + 10,
                             loadTimeoutMs);
    QVERIFY(run->form.slot(1)->isRunning());

    // Where loads leave from the renderer, the slot's next load ended it; otherwise the watch
    // did, after its patience. Once.
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(
                 hangLine(*upper).arg(m_server.url(QStringLiteral("/hang")).toString())),
             qPrintable(log.lines.first()));

    // Every load the lower slot asked for reached the server. On a busy machine a load may
    // still be finishing when the next one replaces it: that one is not lost, so the server
    // counts, not the pane's finished loads.
    QTRY_VERIFY_WITH_TIMEOUT(lowerReloads >= 20, 3 * loadTimeoutMs);
    run->button("Button13")->click();
    QVERIFY(!run->form.slot(5)->isRunning());
    QVERIFY(lowerReloads >= 20);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/lower")), lowerReloads,
                              loadTimeoutMs);
    // The last one is shown, in a renderer that answers.
    QTRY_COMPARE_WITH_TIMEOUT(lower->title(), QStringLiteral("lower"), loadTimeoutMs);
    QCOMPARE(testpages::evaluate(*lower, QStringLiteral("6 * 7")), QVariant(42));
    QCOMPARE(m_server.requestCount(QStringLiteral("/lower")), lowerReloads);
}

void WebRecoveryTest::aLoadDueDuringAHangGoesOutOnTime_data()
{
    QTest::addColumn<int>("probeMs");
    // Questions often: the page is known silent for over a second when the load falls due.
    QTest::newRow("silence known at the due time") << 250;
    // The watch's own pace: the load waits until the page has been silent for a second.
    QTest::newRow("silence found after the due time") << 2000;
}

void WebRecoveryTest::aLoadDueDuringAHangGoesOutOnTime()
{
    QFETCH(int, probeMs);
    m_server.serveHtml(QStringLiteral("/hang"), spinningPage(QStringLiteral("hang"), -1));
    m_server.serveHtml(QStringLiteral("/due"), testpages::ordinary(QStringLiteral("due")));
    std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    browser::Pane *upper = run->form.pane(1);
    browser::Pane::Recovery recovery;
    recovery.watch.probe = std::chrono::milliseconds(probeMs);
    upper->setRecovery(recovery);
    run->edit(1)->setText(m_server.url(QStringLiteral("/hang")).toString());
    run->edit(2)->setText(m_server.url(QStringLiteral("/due")).toString());
    run->interval(2)->setText(QStringLiteral("5")); // one second of 200 ms ticks
    run->button("Button1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("spinning"), loadTimeoutMs);
    QTest::qWait(1500); // the page has spun for over a second
    LogRecorder log;

    // Slot 2 falls due once, in the same pane, while the page hangs.
    std::optional<std::chrono::steady_clock::time_point> due;
    refresh::Slot *slot = run->form.slot(2);
    connect(slot, &refresh::Slot::reloadRequested, slot, [&] {
        if (due)
            return;
        due = std::chrono::steady_clock::now();
        QTimer::singleShot(0, slot, [&] { run->button("Button10")->click(); });
    });
    run->button("Button10")->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/due")) >= 1, loadTimeoutMs);
    QVERIFY(due);
    QVERIFY(!slot->isRunning());
    const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            m_server.arrivals(QStringLiteral("/due")).first() - *due)
                            .count();
    qInfo("load due during the hang reached the server %lld ms after its time",
          static_cast<long long>(lateMs));
    // Waiting for the watch to end the renderer would take about 10 s.
    QVERIFY2(lateMs < 4000, qPrintable(QStringLiteral("%1 ms late").arg(lateMs)));

    // Shown in a renderer that answers; the hanging page is not loaded again. Where the
    // engine sent the load itself, the watch ends the renderer after its patience and loads
    // the page once more.
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("due"), loadTimeoutMs);
    QCOMPARE(testpages::evaluate(*upper, QStringLiteral("6 * 7")), QVariant(42));
    const bool throughRenderer = upper->view()->loadsGoThroughRenderer();
    QCOMPARE(m_server.requestCount(QStringLiteral("/due")), throughRenderer ? 1 : 2);
    QCOMPARE(m_server.requestCount(QStringLiteral("/hang")), 1);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(
                 hangLine(*upper).arg(m_server.url(QStringLiteral("/due")).toString())),
             qPrintable(log.lines.first()));
}

// A page whose script never returns as it is parsed never ends its load: the loads of the
// pane's other slots that fall due meanwhile must not wait for that end.
void WebRecoveryTest::loadsDueWhileAPageHangsAsItIsParsedGoOutOnTime()
{
    m_server.serveHtml(QStringLiteral("/parsing"),
                       "<!DOCTYPE html><title>parsing</title><p>parsing</p><script>while (true) {}</script>");
    m_server.serveHtml(QStringLiteral("/two"), testpages::ordinary(QStringLiteral("two")));
    m_server.serveHtml(QStringLiteral("/three"), testpages::ordinary(QStringLiteral("three")));
    std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    browser::Pane *upper = run->form.pane(1);
    browser::Pane::Recovery recovery;
    recovery.watch.probe = std::chrono::milliseconds(250);
    upper->setRecovery(recovery);
    // The page before it was shown by the same renderer, which answered then.
    run->edit(1)->setText(m_server.url(QStringLiteral("/three")).toString());
    run->button("Button1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("three"), loadTimeoutMs);
    QCOMPARE(testpages::evaluate(*upper, QStringLiteral("6 * 7")), QVariant(42));
    m_server.clearRequests();
    run->edit(1)->setText(m_server.url(QStringLiteral("/parsing")).toString());
    run->edit(2)->setText(m_server.url(QStringLiteral("/two")).toString());
    run->edit(3)->setText(m_server.url(QStringLiteral("/three")).toString());
    run->button("Button1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/parsing")) >= 1, loadTimeoutMs);
    QTest::qWait(1500); // the page has spun for over a second
    LogRecorder log;

    // Slots 2 and 3 fall due a second apart, in the same pane, while the page hangs.
    std::chrono::steady_clock::time_point due[2];
    for (int k = 0; k < 2; ++k) {
        due[k] = std::chrono::steady_clock::now();
        run->button(k == 0 ? "Button2" : "Button3")->click(); // Refresh
        if (k == 0)
            QTest::qWait(1000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/two")) >= 1
                                 && m_server.requestCount(QStringLiteral("/three")) >= 1,
                             loadTimeoutMs);
    const QStringList paths{QStringLiteral("/two"), QStringLiteral("/three")};
    for (int k = 0; k < 2; ++k) {
        const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                m_server.arrivals(paths[k]).first() - due[k])
                                .count();
        qInfo("%s reached the server %lld ms after its time", qPrintable(paths[k]),
              static_cast<long long>(lateMs));
        // Held behind the page's load, each waited up to 2 s.
        QVERIFY2(lateMs < 1000, qPrintable(QStringLiteral("%1: %2 ms late").arg(paths[k]).arg(lateMs)));
    }
    QCOMPARE(m_server.requestCount(QStringLiteral("/parsing")), 1);
}

void WebRecoveryTest::aPageBusyForFiveSecondsIsLeftAlone()
{
    m_server.serveHtml(QStringLiteral("/busy"), spinningPage(QStringLiteral("busy"), 5000));
    LogRecorder log;
    browser::Pane pane;
    QSignalSpy ended(pane.view(), &browser::engine::WebView::rendererEnded);
    pane.navigate(m_server.url(QStringLiteral("/busy")).toString());
    QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("spinning"), loadTimeoutMs);
    const qint64 pid = pane.view()->rendererPid().value_or(0);

    QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("done"), 10000);
    // Queued questions are answered now; nothing ends the renderer after the fact either.
    QVERIFY(!QTest::qWaitFor([&] { return !ended.isEmpty(); }, 3000));
    QCOMPARE(pane.view()->rendererPid().value_or(0), pid);
    QCOMPARE(m_server.requestCount(QStringLiteral("/busy")), 1);
    QCOMPARE(log.lines, QStringList());
}

void WebRecoveryTest::aPageThatNeverAnswersIsNoStuckRenderer_data()
{
    QTest::addColumn<bool>("pageShownBefore");
    QTest::newRow("first load of the pane") << false;
    QTest::newRow("after a page") << true;
}

void WebRecoveryTest::aPageThatNeverAnswersIsNoStuckRenderer()
{
    QFETCH(bool, pageShownBefore);
    m_server.stall(QStringLiteral("/never"));
    LogRecorder log;
    browser::Pane pane;
    pane.setRecovery(patientWatch());
    QSignalSpy ended(pane.view(), &browser::engine::WebView::rendererEnded);
    if (pageShownBefore) {
        QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
        pane.navigate(m_server.url(QStringLiteral("/page")).toString());
        QVERIFY(loaded.wait(loadTimeoutMs));
    }
    pane.navigate(m_server.url(QStringLiteral("/never")).toString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/never")), 1, loadTimeoutMs);

    QVERIFY(!QTest::qWaitFor([&] { return !ended.isEmpty(); },
                             int(2 * patientWatch().watch.patience.count())));
    QCOMPARE(m_server.requestCount(QStringLiteral("/never")), 1);
    QCOMPARE(log.lines, QStringList());
}

void WebRecoveryTest::aScriptAddressThatNeverReturnsGivesThePageBack()
{
    LogRecorder log;
    browser::Pane pane;
    pane.setRecovery(patientWatch());
    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    pane.navigate(m_server.url(QStringLiteral("/page")).toString());
    QVERIFY(loaded.wait(loadTimeoutMs));
    QSignalSpy ended(pane.view(), &browser::engine::WebView::rendererEnded);

    pane.navigate(QStringLiteral("javascript:while(true){}"));
    QVERIFY(ended.wait(loadTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/page")), 2, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(successfulLoads(loaded), 2, loadTimeoutMs);
    QCOMPARE(testpages::evaluate(pane, QStringLiteral("document.title")),
             QVariant(QStringLiteral("page")));
    QCOMPARE(log.lines,
             QStringList{QStringLiteral("torvelle: a pane: the renderer has not responded for 5 s and was "
                                        "ended; loading %1 again after 1 s")
                             .arg(m_server.url(QStringLiteral("/page")).toString())});
}

void WebRecoveryTest::aDeadRendererIsReplacedWhileTheSlotsAreStopped_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("why");
    // How the engine tells a killed renderer, and the signal that crashes it from outside
    // (WebKit's script engine takes a SIGSEGV as one of its own).
    const browser::engine::Capabilities &engine = browser::engine::capabilities();
    QTest::newRow("killed, as for memory") << SIGKILL << engine.killedToldAs;
    QTest::newRow("crashed") << engine.crashSignal << QStringLiteral("crashed");
}

void WebRecoveryTest::aDeadRendererIsReplacedWhileTheSlotsAreStopped()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, why);
    std::unique_ptr<FormRun> run = createForm();
    QVERIFY(run);
    browser::Pane *upper = run->form.pane(1);
    run->edit(1)->setText(m_server.url(QStringLiteral("/page")).toString());
    run->interval(1)->setText(QStringLiteral("600"));
    QSignalSpy loaded(upper, &browser::Pane::loadFinished);
    run->button("Button1")->click();
    QVERIFY(loaded.wait(loadTimeoutMs));
    // WebKitGTK may tell the title just after the load.
    QTRY_COMPARE(upper->title(), QStringLiteral("page"));
    for (int slot = 1; slot <= 8; ++slot)
        QVERIFY(!run->form.slot(slot)->isRunning());

    LogRecorder log;
    QSignalSpy ended(upper->view(), &browser::engine::WebView::rendererEnded);
    const qint64 pid = testsupport::rendererOf(*upper->view());
    QVERIFY(pid > 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    QVERIFY(ended.wait(loadTimeoutMs));
    loaded.clear();

    QVERIFY(loaded.wait(loadTimeoutMs));
    const qint64 recoveredMs = sinceKill.elapsed();
    QVERIFY(loaded.first().first().toBool());
    qInfo("killed to a rendered page: %lld ms", recoveredMs);
    QTRY_COMPARE(upper->title(), QStringLiteral("page"));
    QCOMPARE(m_server.requestCount(QStringLiteral("/page")), 2);
    QVERIFY(testsupport::rendererOf(*upper->view()) != pid);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(QStringLiteral("torvelle: WebBrowser1: the renderer ") + why),
             qPrintable(log.lines.first()));
    QVERIFY2(log.lines.first().endsWith(
                 QStringLiteral("; loading %1 again after 1 s")
                     .arg(m_server.url(QStringLiteral("/page")).toString())),
             qPrintable(log.lines.first()));
}

void WebRecoveryTest::aPageThatCrashesAtEveryLoadIsReloadedOnlyAFewTimesPerWindow()
{
    // Shortened: at most 3 automatic reloads in any 1.5 s.
    browser::Pane::Recovery recovery;
    recovery.backoff.first = 50ms;
    recovery.backoff.longest = 100ms;
    recovery.backoff.reloadsPerWindow = 3;
    recovery.backoff.window = 1500ms;
    recovery.backoff.calm = 1500ms;
    LogRecorder log;
    // A signal the engine tells as a crash: a SIGKILL where it tells a killed renderer so,
    // since a renderer may take the signal that crashes it as one of its own.
    const browser::engine::Capabilities &engine = browser::engine::capabilities();
    const int crashSignal = engine.killedToldAs == QLatin1String("crashed") ? SIGKILL
                                                                             : engine.crashSignal;
    browser::Pane pane;
    pane.setRecovery(recovery);
    connect(&pane, &browser::Pane::loadFinished, &pane, [&](bool ok) {
        if (!ok)
            return;
        if (pane.view()->rendererPid() > 0) {
            ::kill(pid_t(*pane.view()->rendererPid()), crashSignal);
            return;
        }
        // The engine names no process of this view yet (WebKitGTK's are found through their
        // launcher): this pane's are the only ones under this program.
        for (const qint64 pid : testsupport::webProcesses())
            ::kill(pid_t(pid), crashSignal);
    });

    pane.navigate(m_server.url(QStringLiteral("/page")).toString());
    // Nine automatic reloads take at least two windows.
    // Each round starts a renderer, about 2 s each on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/page")) >= 10, 3 * loadTimeoutMs);
    const QList<std::chrono::steady_clock::time_point> arrivals =
        m_server.arrivals(QStringLiteral("/page"));
    QString times;
    for (const auto &at : arrivals)
        times += QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(at - arrivals.first()).count()) + u' ';
    qInfo("loads at (ms): %s", qPrintable(times));
    // The first crash follows the first arrival, and a request arrives only after its reload
    // was due, however late a busy machine makes it: the k-th automatic reload arrives at
    // least (k - 1) / 3 whole windows after the first load. No tolerance is needed.
    for (qsizetype k = 1; k < arrivals.size(); ++k) {
        const auto windows = (k - 1) / recovery.backoff.reloadsPerWindow;
        QVERIFY2(arrivals[k] - arrivals.first() >= windows * recovery.backoff.window,
                 qPrintable(QStringLiteral("reload %1: %2").arg(k).arg(times)));
    }
    QVERIFY(log.lines.size() >= arrivals.size() - 1);
}

TORVELLE_BROWSER_TEST_MAIN(WebRecoveryTest)

#include "tst_web_recovery.moc"
