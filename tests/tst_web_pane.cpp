// Browser panes against a local server: what a reload loads, what reaches the server, and
// how the refresh slots drive the panes.
#include "bareslot.h"
#include "browsertestmain.h"
#include "httpserver.h"
#include "logrecorder.h"
#include "pageinput.h"
#include "testpages.h"
#include "testtls.h"

#include "browser/engine/capabilities.h"
#include "browser/engine/engine.h"
#include "browser/engine/profile.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QStandardPaths>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using httptest::HttpServer;

namespace {

using testpages::navigateAndWait;

constexpr int loadTimeoutMs = 20000;

// A slot on bare widgets wired to a pane the way the window wires them.
struct PaneSlot : BareSlot
{
    PaneSlot(browser::Pane &pane, const QString &addressText, const QString &intervalText,
             std::chrono::milliseconds period = 1h,
             const QString &timerName = QStringLiteral("Timer1"))
        : BareSlot(intervalText, period, timerName)
    {
        address.setText(addressText);
        QObject::connect(&slot, &refresh::Slot::reloadRequested, &pane, &browser::Pane::navigate);
    }
};

// A child run of this test program: loads one address in a pane and quits. Used to show
// that what the profile keeps survives the program.
int loadAndQuit(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!testsupport::startEngine())
        return 1;
    browser::Pane pane;
    return navigateAndWait(pane, QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}

} // namespace

class PaneTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void loadsTheAddressTextAsAnAddressBarReadsIt_data();
    void loadsTheAddressTextAsAnAddressBarReadsIt();
    void aBlankTextShowsABlankPageAndRequestsNothing_data();
    void aBlankTextShowsABlankPageAndRequestsNothing();
    void loadingTheSameAddressAgainReachesTheServerEachTime();
    void aClickRightAfterALoadReachesThePage_data();
    void aClickRightAfterALoadReachesThePage();
    void eachSlotLoadReachesTheServerWhateverThePagesCacheHeaders_data();
    void eachSlotLoadReachesTheServerWhateverThePagesCacheHeaders();
    void afterFollowingALinkTheNextLoadReturnsToTheSlotsAddress();
    void aWindowOpensOnlyOnAClickAndInTheSamePane_data();
    void aWindowOpensOnlyOnAClickAndInTheSamePane();
    void aDownloadIsRefusedAndThePaneKeepsItsPage();
    void anUnansweredPageLeavesTheWindowResponsiveAndTheNextLoadWorks();
    void cookiesSurviveARestartOfTheProgram();
    void aNormalStartPrintsNoEngineNoise_data();
    void aNormalStartPrintsNoEngineNoise();

    void aRunningSlotLoadsItsAddressEverySecondTickAndNotAtStart();
    void theSlotTimerDrivesLoadsOnItsOwn();
    void refreshLoadsAtOnceAndLeavesTheCountdownAlone_data();
    void refreshLoadsAtOnceAndLeavesTheCountdownAlone();
    void twoPanesEachGetTheirOwnSlotsLoads();
    void slotLoadsFallingTogetherEachReachTheServerInOrder_data();
    void slotLoadsFallingTogetherEachReachTheServerInOrder();

private:
    HttpServer m_server;
};

void PaneTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    m_server.serveHtml(QStringLiteral("/page"), testpages::ordinary(QStringLiteral("page")));
    m_server.serveHtml(QStringLiteral("/other"), testpages::ordinary(QStringLiteral("other")));
    // Loads of a running slot may still be on their way as its test ends: an address of its own.
    m_server.serveHtml(QStringLiteral("/ticked"), testpages::ordinary(QStringLiteral("ticked")));
    m_server.serveHtml(QStringLiteral("/caf%C3%A9"), testpages::ordinary(QStringLiteral("café")));
    m_server.serveHtml(QStringLiteral("/popup"), testpages::ordinary(QStringLiteral("popup")));
    for (int n = 1; n <= 8; ++n)
        m_server.serveHtml(QStringLiteral("/slot%1").arg(n),
                           testpages::ordinary(QStringLiteral("slot %1").arg(n)));
    m_server.serveHtml(QStringLiteral("/with-link"),
                       testpages::withBody(QStringLiteral("with link"),
                                           R"(<a id="link" href="/other">other</a>)"));
}

void PaneTest::init()
{
    m_server.clearRequests();
}

void PaneTest::loadsTheAddressTextAsAnAddressBarReadsIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedPath");

    const QString hostAndPort = m_server.hostAndPort();
    QTest::newRow("full address") << "http://" + hostAndPort + "/page" << "/page";
    QTest::newRow("surrounding spaces") << "  \thttp://" + hostAndPort + "/page \t " << "/page";
    QTest::newRow("no scheme") << hostAndPort + "/page" << "/page";
    QTest::newRow("no scheme, spaces") << "   " + hostAndPort + "/page  " << "/page";
    QTest::newRow("non-ASCII path as UTF-8") << hostAndPort + QStringLiteral("/café")
                                             << "/caf%C3%A9";
}

void PaneTest::loadsTheAddressTextAsAnAddressBarReadsIt()
{
    QFETCH(QString, text);
    QFETCH(QString, expectedPath);

    browser::Pane pane;
    QVERIFY(navigateAndWait(pane, text));

    QCOMPARE(m_server.requestCount(expectedPath), 1);
    QCOMPARE(pane.url(), QUrl::fromEncoded("http://" + m_server.hostAndPort().toUtf8()
                                           + expectedPath.toUtf8()));
}

void PaneTest::aBlankTextShowsABlankPageAndRequestsNothing_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("spaces only") << QStringLiteral("   \t ");
    QTest::newRow("not an address") << QStringLiteral("a b c");
}

void PaneTest::aBlankTextShowsABlankPageAndRequestsNothing()
{
    QFETCH(QString, text);

    browser::Pane pane;
    QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/page")).toString()));
    m_server.clearRequests();

    QVERIFY(navigateAndWait(pane, text));

    QCOMPARE(pane.url(), QUrl(QStringLiteral("about:blank")));
    QCOMPARE(m_server.totalRequestCount(), 0);
}

void PaneTest::aClickRightAfterALoadReachesThePage_data()
{
    QTest::addColumn<bool>("again");  // a slot's load of the page shown, not the pane's first
    QTest::addColumn<int>("afterMs"); // from the load's end to the click

    QTest::newRow("first load, 0.1 s") << false << 100;
    QTest::newRow("first load, 0.2 s") << false << 200;
    QTest::newRow("first load, 0.3 s") << false << 300;
    QTest::newRow("load again, 0.1 s") << true << 100;
    QTest::newRow("load again, 0.3 s") << true << 300;
}

void PaneTest::aClickRightAfterALoadReachesThePage()
{
    // A page with nothing the engine counts as content: Chromium holds back its first frame
    // for up to 0.5 s, and by itself drops input meanwhile. The engine alone, no curtain.
    QFETCH(bool, again);
    QFETCH(int, afterMs);
    m_server.serveHtml(QStringLiteral("/presses"),
                       testpages::pressReporter("#3060a0", QStringLiteral("/pressed")));
    browser::Pane pane;
    pane.setSeamless(false);
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QString address = m_server.url(QStringLiteral("/presses")).toString();
    if (again) {
        QVERIFY(navigateAndWait(pane, address));
        QTest::qWait(700); // the first frame is out
    }
    QVERIFY(navigateAndWait(pane, address));
    QTest::qWait(afterMs);
    pageinput::click(pane, QPoint(200, 150));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/pressed")), 1, 5000);
    // One press, told once.
    QTest::qWait(300);
    QCOMPARE(m_server.requestCount(QStringLiteral("/pressed")), 1);
    QCOMPARE(m_server.requestCount(QStringLiteral("/presses")), again ? 2 : 1);
}

void PaneTest::loadingTheSameAddressAgainReachesTheServerEachTime()
{
    browser::Pane pane;
    const QString address = m_server.url(QStringLiteral("/page")).toString();

    for (int load = 1; load <= 3; ++load) {
        QVERIFY(navigateAndWait(pane, address));
        QCOMPARE(m_server.requestCount(QStringLiteral("/page")), load);
    }
}

void PaneTest::eachSlotLoadReachesTheServerWhateverThePagesCacheHeaders_data()
{
    QTest::addColumn<QByteArray>("cacheControl"); // empty: none
    QTest::addColumn<bool>("validators");        // an ETag and a Last-Modified: 304 possible
    QTest::addColumn<QString>("meanwhile");      // what the pane shows when the slot loads
    QTest::addColumn<bool>("privateProfile");

    const QByteArray year = "max-age=31536000";
    const QString page = QStringLiteral("the page");
    QTest::newRow("fresh for a year") << year << false << page << false;
    QTest::newRow("fresh for a year, with validators") << year << true << page << false;
    QTest::newRow("immutable") << year + ", immutable" << true << page << false;
    // Modified long ago: by the usual rule of thumb (a tenth of its age) fresh for years.
    QTest::newRow("validators only") << QByteArray() << true << page << false;
    // A dashboard writes where it is into its address (netdata: #after=...).
    QTest::newRow("fresh for a year, address changed by the page")
        << year << false << QStringLiteral("its own address") << false;
    QTest::newRow("fresh for a year, another page shown")
        << year << true << QStringLiteral("another page") << false;
    QTest::newRow("fresh for a year, private profile") << year << true << page << true;
}

// A dashboard's page may say it stays fresh for a year; a slot still loads it from the
// server, at least asking whether it changed, as a browser's reload does.
void PaneTest::eachSlotLoadReachesTheServerWhateverThePagesCacheHeaders()
{
    QFETCH(QByteArray, cacheControl);
    QFETCH(bool, validators);
    QFETCH(QString, meanwhile);
    QFETCH(bool, privateProfile);
    // A path of each row's own: the persistent profile's cache outlives the row.
    static const QRegularExpression notAWord(QStringLiteral("\\W+"));
    const QString path = QStringLiteral("/cached-")
        + QString::fromLatin1(QTest::currentDataTag()).replace(notAWord, QStringLiteral("-"));
    const QString other = path + QStringLiteral("-other");
    httptest::Response response;
    response.body = meanwhile == QLatin1String("its own address")
        ? testpages::withBody(QStringLiteral("cached"),
                              "<script>history.replaceState(null, '', '#after=-600');</script>")
        : testpages::ordinary(QStringLiteral("cached"));
    response.cacheControl = cacheControl;
    if (validators) {
        response.etag = "\"v1\"";
        response.lastModified = "Sat, 01 Jan 2000 00:00:00 GMT";
    }
    m_server.serve(path, response);
    response.body = testpages::ordinary(QStringLiteral("other"));
    m_server.serve(other, response);

    std::unique_ptr<browser::engine::Profile> profile(
        privateProfile ? browser::engine::Profile::createPrivate(nullptr) : nullptr);
    {
        browser::Pane pane(nullptr, profile.get());
        PaneSlot controls(pane, m_server.url(path).toString(), QStringLiteral("1"));
        controls.slot.toggle();
        for (int load = 1; load <= 3; ++load) {
            if (meanwhile == QLatin1String("another page") && load > 1) {
                QVERIFY(navigateAndWait(pane, m_server.url(other).toString()));
                QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("other"), loadTimeoutMs);
            }
            QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
            controls.slot.tick();
            QVERIFY(loaded.wait(loadTimeoutMs));
            QCOMPARE(m_server.requestCount(path), load);
            // Also when the server said "not modified", the page shows.
            QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("cached"), loadTimeoutMs);
            if (meanwhile == QLatin1String("its own address"))
                QTRY_COMPARE_WITH_TIMEOUT(pane.url().fragment(), QStringLiteral("after=-600"),
                                          loadTimeoutMs);
        }
    }
}

void PaneTest::afterFollowingALinkTheNextLoadReturnsToTheSlotsAddress()
{
    browser::Pane pane;
    const QString address = m_server.url(QStringLiteral("/with-link")).toString();
    QVERIFY(navigateAndWait(pane, address));

    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    testpages::evaluate(pane, QStringLiteral("document.getElementById('link').click()"));
    QVERIFY(loaded.wait(loadTimeoutMs));
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/other")));

    QVERIFY(navigateAndWait(pane, address));
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/with-link")));
    QCOMPARE(m_server.requestCount(QStringLiteral("/with-link")), 2);
}

void PaneTest::aWindowOpensOnlyOnAClickAndInTheSamePane_data()
{
    QTest::addColumn<QByteArray>("body"); // "#opener" fills the page and is what gets clicked
    QTest::addColumn<bool>("clicked");

    // What ad scripts do. Each sets the title once it has tried.
    QTest::newRow("window.open at load")
        << QByteArray("<script>window.open('/popup'); document.title = 'tried';</script>") << false;
    QTest::newRow("twenty window.open at load")
        << QByteArray("<script>for (let i = 0; i < 20; ++i) window.open('/popup', 'w' + i);"
                      "document.title = 'tried';</script>")
        << false;
    QTest::newRow("link with target _blank clicked by the page's script")
        << QByteArray(R"(<a id="link" target="_blank" href="/popup">popup</a>
                         <script>document.getElementById('link').click();
                         document.title = 'tried';</script>)")
        << false;
    QTest::newRow("window.open from a timer")
        << QByteArray("<script>setTimeout(() => { window.open('/popup'); document.title = 'tried'; },"
                      " 200);</script>")
        << false;
    // What a user does.
    QTest::newRow("link with target _blank, clicked")
        << QByteArray(R"(<a id="opener" target="_blank" href="/popup"
                         style="display: block; width: 100%; height: 100vh;">popup</a>)")
        << true;
    QTest::newRow("window.open in a click handler, clicked")
        << QByteArray(R"html(<button id="opener" style="width: 100%; height: 100vh;"
                             onclick="window.open('/popup')">popup</button>)html")
        << true;
}

void PaneTest::aWindowOpensOnlyOnAClickAndInTheSamePane()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, clicked);
    m_server.serveHtml(QStringLiteral("/opener"),
                       testpages::withBody(QStringLiteral("opener"),
                                           "<style>body { margin: 0; }</style>" + body));
    LogRecorder log;
    browser::Pane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QString opener = m_server.url(QStringLiteral("/opener")).toString();

    if (!clicked) {
        // Not opened, at this load or the next; one line says so.
        for (int load = 1; load <= 3; ++load) {
            QVERIFY(navigateAndWait(pane, opener));
            QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("tried"), loadTimeoutMs);
            QCOMPARE(pane.url(), m_server.url(QStringLiteral("/opener")));
        }
        QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/page")).toString()));
        QCOMPARE(m_server.requestCount(QStringLiteral("/popup")), 0);
        QCOMPARE(m_server.totalRequestCount(), 4);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().endsWith(
                     m_server.url(QStringLiteral("/popup")).toString()
                     + QStringLiteral("\" not opened: the page opened it without a click")),
                 qPrintable(log.lines.first()));
        return;
    }

    QVERIFY(navigateAndWait(pane, opener));
    QTRY_VERIFY(pane.focusProxy());
    // A page that has only just loaded drops input until its first paint: click until the
    // new window's page is in.
    QDeadlineTimer deadline(loadTimeoutMs);
    do {
        pageinput::click(pane, QPoint(200, 150));
    } while (!QTest::qWaitFor([&] { return pane.title() == QLatin1String("popup"); }, 500)
             && !deadline.hasExpired());
    // The title comes from the new window's own page, once the pane has taken it in.
    QCOMPARE(pane.title(), QStringLiteral("popup"));
    // Qt WebEngine 6.8 and later tell the address one turn after the title.
    QTRY_COMPARE_WITH_TIMEOUT(pane.url(), m_server.url(QStringLiteral("/popup")), loadTimeoutMs);
    QCOMPARE(m_server.requestCount(QStringLiteral("/popup")), 1);
    QCOMPARE(log.lines, QStringList());
    // The pane took the new window's page in; the slot's next load must still reach it.
    // (Counted at the server: the new window's own load may still be finishing.)
    pane.navigate(m_server.url(QStringLiteral("/page")).toString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/page")), 1, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("page"), loadTimeoutMs);
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/page")));
}

void PaneTest::aDownloadIsRefusedAndThePaneKeepsItsPage()
{
    const QString fileName = QStringLiteral("torvelle-test-%1.bin")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_server.serve(QStringLiteral("/file"), httptest::download("payload", fileName));
    m_server.serveHtml(QStringLiteral("/with-download"),
                       testpages::withBody(QStringLiteral("with download"),
                                           R"(<a id="link" href="/file">file</a>)"));

    browser::Pane pane;
    const QUrl address = m_server.url(QStringLiteral("/with-download"));
    QVERIFY(navigateAndWait(pane, address.toString()));

    testpages::evaluate(pane, QStringLiteral("document.getElementById('link').click()"));

    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/file")), 1, loadTimeoutMs);
    QVERIFY(!QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).exists(fileName));
    QCOMPARE(pane.url(), address);
    QCOMPARE(pane.title(), QStringLiteral("with download"));
}

void PaneTest::anUnansweredPageLeavesTheWindowResponsiveAndTheNextLoadWorks()
{
    m_server.stall(QStringLiteral("/never"));
    browser::Pane pane;

    pane.navigate(m_server.url(QStringLiteral("/never")).toString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/never")), 1, loadTimeoutMs);
    // navigate returned at once and the event loop is running: the window is not held up.
    QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/page")).toString()));
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/page")));
    // WebKitGTK may tell the title just after the load.
    QTRY_COMPARE(pane.title(), QStringLiteral("page"));
}

void PaneTest::cookiesSurviveARestartOfTheProgram()
{
    httptest::Response setsCookie;
    setsCookie.body = testpages::ordinary(QStringLiteral("login"));
    setsCookie.headers.append(std::pair<QByteArray, QByteArray>("Set-Cookie", "login=kept; Max-Age=3600; Path=/"));
    m_server.serve(QStringLiteral("/login"), setsCookie);

    // Both runs get the same fresh data folder, apart from this process's own.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    const auto run = [&](const QString &path) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--load-and-quit"), m_server.url(path).toString()});
        return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit
               && child.exitCode() == 0;
    };

    QList<httptest::Request> requests;
    const auto cookieOf = [&](const QString &path) {
        for (const httptest::Request &request : requests) {
            if (request.path != path)
                continue;
            for (const auto &[name, value] : request.headers) {
                if (name.compare("Cookie", Qt::CaseInsensitive) == 0)
                    return value;
            }
            return QByteArray();
        }
        return QByteArray("(no request)");
    };
    // Qt WebEngine writes its cookies out as the program ends, and on a busy machine that
    // end now and then outruns the write (about one run in 40 with three busy loops). A
    // second pair of runs tells that apart from a profile that keeps nothing.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        m_server.clearRequests();
        QVERIFY(run(QStringLiteral("/login")));
        QVERIFY(run(QStringLiteral("/page")));
        requests = m_server.requests();
        if (cookieOf(QStringLiteral("/page")) == "login=kept")
            break;
        qInfo("the cookie did not survive run %d; once more", attempt);
        QVERIFY(QDir(home.filePath(QStringLiteral("data"))).removeRecursively());
        QVERIFY(QDir(home.filePath(QStringLiteral("cache"))).removeRecursively());
    }
    QCOMPARE(cookieOf(QStringLiteral("/login")), QByteArray());
    QCOMPARE(cookieOf(QStringLiteral("/page")), QByteArray("login=kept"));
}

void PaneTest::aNormalStartPrintsNoEngineNoise_data()
{
    QTest::addColumn<QString>("loggingRules");
    QTest::addColumn<bool>("noiseShown");
    QTest::addColumn<bool>("refusedCertificate");

    QTest::newRow("normal start") << QString() << false << false;
    // The engine's network layer says so at every load of such a page.
    QTest::newRow("a page whose certificate is refused") << QString() << false << true;
    // The engine's configuration dump is an info message up to Qt 6.7, a debug one from 6.8.
    QTest::newRow("the user asks for logging")
        << QStringLiteral("qt.webenginecontext.info=true;qt.webenginecontext.debug=true") << true
        << false;
}

void PaneTest::aNormalStartPrintsNoEngineNoise()
{
    QFETCH(QString, loggingRules);
    QFETCH(bool, noiseShown);
    QFETCH(bool, refusedCertificate);

    QTemporaryDir certificates;
    const std::optional<testtls::Certificate> certificate =
            testtls::selfSigned(certificates.path(), QStringLiteral("site"));
    QVERIFY(certificate);
    HttpServer site(certificate->serverConfiguration());
    QVERIFY(site.isListening());
    site.serveHtml(QStringLiteral("/"), testpages::ordinary(QStringLiteral("secure")));
    const QString address = refusedCertificate ? site.url().toString()
                                               : m_server.url(QStringLiteral("/page")).toString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!loggingRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--load-and-quit"), address});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);

    const QByteArray printed = child.readAllStandardError();
    if (refusedCertificate) {
        QCOMPARE(site.totalRequestCount(), 0); // turned down at the handshake
        QVERIFY2(!printed.contains("handshake failed") && !printed.contains(":ERROR:"),
                 printed.constData());
        return;
    }
    const browser::engine::Capabilities &engine = browser::engine::capabilities();
    if (engine.loggingAtStart.isEmpty() && engine.loggingElsewhere.isEmpty()) {
        // An engine without logging of its own says nothing at a normal start; the logging
        // rules are Qt's own.
        if (!noiseShown)
            QVERIFY2(printed.isEmpty(), printed.constData());
        return;
    }
    for (const QByteArray &noise : engine.loggingAtStart)
        QVERIFY2(printed.contains(noise) == noiseShown, printed.constData());
    for (const QByteArray &noise : engine.loggingElsewhere)
        QVERIFY2(!printed.contains(noise) || noiseShown, printed.constData());
}

void PaneTest::aRunningSlotLoadsItsAddressEverySecondTickAndNotAtStart()
{
    browser::Pane pane;
    // A period that never runs out here: the test ticks by hand.
    PaneSlot controls(pane, m_server.url(QStringLiteral("/page")).toString(), QStringLiteral("2"));
    refresh::Slot &slot = controls.slot;
    // The pane's address changes the moment it is told to load, so each step shows
    // whether that step loaded.
    slot.toggle();
    QVERIFY(slot.isRunning());
    QCOMPARE(pane.url(), QUrl());
    slot.tick();
    QCOMPARE(pane.url(), QUrl());

    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    slot.tick();
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/page")));
    QVERIFY(loaded.wait(loadTimeoutMs));
    QCOMPARE(m_server.requestCount(QStringLiteral("/page")), 1);

    // The address as it reads when the countdown runs out is the one loaded.
    controls.address.setText(m_server.hostAndPort() + QStringLiteral("/other"));
    slot.tick();
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/page")));
    slot.tick();
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/other")));
    QVERIFY(loaded.wait(loadTimeoutMs));
    QCOMPARE(m_server.requestCount(QStringLiteral("/other")), 1);
    QCOMPARE(m_server.requestCount(QStringLiteral("/page")), 1);
}

void PaneTest::theSlotTimerDrivesLoadsOnItsOwn()
{
    browser::Pane pane;
    PaneSlot controls(pane, m_server.url(QStringLiteral("/ticked")).toString(), QStringLiteral("2"),
                      100ms);
    refresh::Slot &slot = controls.slot;

    const auto started = std::chrono::steady_clock::now();
    controls.startStopButton.click();
    // At least: loads that waited for a starting web process may arrive close together.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/ticked")) >= 3, loadTimeoutMs);
    controls.startStopButton.click();
    QVERIFY(!slot.isRunning());

    // Nothing is loaded at Start: the first load waits for two ticks.
    QVERIFY(m_server.arrivals(QStringLiteral("/ticked")).first() - started >= 190ms);
}

void PaneTest::refreshLoadsAtOnceAndLeavesTheCountdownAlone_data()
{
    QTest::addColumn<bool>("running");

    QTest::newRow("while stopped") << false;
    QTest::newRow("while running") << true;
}

void PaneTest::refreshLoadsAtOnceAndLeavesTheCountdownAlone()
{
    QFETCH(bool, running);

    browser::Pane pane;
    PaneSlot controls(pane, m_server.url(QStringLiteral("/page")).toString(), QStringLiteral("5"));
    refresh::Slot &slot = controls.slot;
    if (running) {
        slot.toggle();
        slot.tick();
    }
    const qint32 countdown = slot.countdown();

    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    controls.refreshButton.click();
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/page")));
    QVERIFY(loaded.wait(loadTimeoutMs));

    QCOMPARE(m_server.requestCount(QStringLiteral("/page")), 1);
    QCOMPARE(slot.countdown(), countdown);
    QCOMPARE(slot.isRunning(), running);
}

void PaneTest::twoPanesEachGetTheirOwnSlotsLoads()
{
    browser::Pane upper;
    browser::Pane lower;
    PaneSlot upperControls(upper, m_server.url(QStringLiteral("/page")).toString(),
                           QStringLiteral("2"));
    PaneSlot lowerControls(lower, m_server.url(QStringLiteral("/other")).toString(),
                           QStringLiteral("2"), 1h, QStringLiteral("Timer5"));
    refresh::Slot &lowerSlot = lowerControls.slot;

    QSignalSpy upperLoaded(&upper, &browser::Pane::loadFinished);
    upperControls.refreshButton.click();
    QVERIFY(upperLoaded.wait(loadTimeoutMs));
    QCOMPARE(upper.url(), m_server.url(QStringLiteral("/page")));
    QCOMPARE(lower.url(), QUrl());

    QSignalSpy lowerLoaded(&lower, &browser::Pane::loadFinished);
    lowerSlot.toggle();
    lowerSlot.tick();
    lowerSlot.tick();
    QVERIFY(lowerLoaded.wait(loadTimeoutMs));
    QCOMPARE(lower.url(), m_server.url(QStringLiteral("/other")));
    QCOMPARE(upper.url(), m_server.url(QStringLiteral("/page")));
    QCOMPARE(m_server.requestCount(QStringLiteral("/page")), 1);
    QCOMPARE(m_server.requestCount(QStringLiteral("/other")), 1);
}

void PaneTest::slotLoadsFallingTogetherEachReachTheServerInOrder_data()
{
    QTest::addColumn<int>("slots");
    QTest::addColumn<int>("gapMs"); // between one slot's load and the next one's
    QTest::addColumn<bool>("pageShownFirst"); // a page is on screen before they fall
    QTest::addColumn<bool>("firstNeverAnswered"); // the server takes slot 1's request, no more

    QTest::newRow("four in the same instant") << 4 << 0 << true << false;
    QTest::newRow("two 5 ms apart") << 2 << 5 << true << false;
    QTest::newRow("four 20 ms apart") << 4 << 20 << true << false;
    QTest::newRow("eight 3 ms apart") << 8 << 3 << true << false;
    QTest::newRow("four in the same instant, the pane's first loads") << 4 << 0 << false << false;
    QTest::newRow("three in the same instant, the first never answered") << 3 << 0 << true << true;
}

void PaneTest::slotLoadsFallingTogetherEachReachTheServerInOrder()
{
    QFETCH(int, slots);
    QFETCH(int, gapMs);
    QFETCH(bool, pageShownFirst);
    QFETCH(bool, firstNeverAnswered);

    const auto pathOf = [&](int n) {
        return n == 1 && firstNeverAnswered ? QStringLiteral("/slot-unanswered")
                                            : QStringLiteral("/slot%1").arg(n);
    };
    m_server.stall(QStringLiteral("/slot-unanswered"));
    browser::Pane pane;
    pane.resize(400, 300);
    pane.show();
    if (pageShownFirst) {
        QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/page")).toString()));
        m_server.clearRequests();
    }
    std::vector<std::unique_ptr<PaneSlot>> controls;
    for (int n = 1; n <= slots; ++n)
        controls.push_back(std::make_unique<PaneSlot>(
            pane, m_server.url(pathOf(n)).toString(), QStringLiteral("5")));

    for (const std::unique_ptr<PaneSlot> &slot : controls) {
        slot->refreshButton.click();
        if (gapMs > 0)
            QTest::qWait(gapMs);
    }
    // The pane tells the last address at once, whatever waits before it.
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/slot%1").arg(slots)));

    QStringList expected;
    for (int n = 1; n <= slots; ++n)
        expected << pathOf(n);
    // (One that has no answer holds the next for a while only.)
    const auto arrived = [this] {
        QStringList paths;
        for (const httptest::Request &request : m_server.requests()) {
            if (request.path.startsWith(QLatin1String("/slot")))
                paths << request.path;
        }
        return paths;
    };
    QTRY_COMPARE_WITH_TIMEOUT(arrived(), expected, loadTimeoutMs);
    // The last one stays on screen.
    QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("slot %1").arg(slots), loadTimeoutMs);
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/slot%1").arg(slots)));
    // Nothing went twice.
    QTest::qWait(300);
    QCOMPARE(arrived(), expected);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--load-and-quit") == 0) {
        browser::engine::prepare();
        return loadAndQuit(argc, argv);
    }
    return testsupport::runBrowserTest<PaneTest>(argc, argv);
}

#include "tst_web_pane.moc"
