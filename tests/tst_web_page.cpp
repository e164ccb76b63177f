// What a pane's page answers when a page asks for something: dialogs, permissions, a
// login, trust for a certificate, a colour. Everything is answered at once; nothing opens a
// box, and a page that keeps asking gets a few log lines, not one per question.
#include "browsertestmain.h"
#include "shownwindows.h"
#include "httpserver.h"
#include "pageinput.h"
#include "testpages.h"
#include "testtls.h"

#include "common/log.h"
#include "browser/loginstore.h"
#include "browser/engine/capabilities.h"
#include "browser/pane.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "privateprofile.h"

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using httptest::HttpServer;

namespace {

using testpages::navigateAndWait;

constexpr int loadTimeoutMs = 20000;

using testsupport::otherWindows;

// Where an element of the page is, in the pane's coordinates: its centre.
QPoint centreOf(browser::Pane &pane, const QString &id)
{
    const QVariantList box =
        testpages::evaluate(pane, QStringLiteral("(() => { const r = document.getElementById('%1')"
                                                 ".getBoundingClientRect();"
                                                 " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                                      .arg(id))
            .toList();
    return box.size() == 2 ? QPoint(box[0].toInt(), box[1].toInt()) : QPoint();
}

// Why the engine settles what this row asks for itself, without asking the pane (nothing
// to answer or log there), or null.
const char *whatTheEngineAnswersItself()
{
    const browser::engine::Capabilities &engine = browser::engine::capabilities();
    if (engine.permissionsAnsweredItself.contains(QString::fromLatin1(QTest::currentDataTag())))
        return engine.whyPermissionsAnsweredItself;
    return nullptr;
}

} // namespace

class PageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void aPageGetsItsAnswerAtOnceWithoutABox_data();
    void aPageGetsItsAnswerAtOnceWithoutABox();
    void aDenialIsNotRememberedForTheNextPage_data();
    void aDenialIsNotRememberedForTheNextPage();
    void leavingAPageThatGuardsUnsavedChangesGoesAhead();
    void fullScreenIsNotOfferedAndAClickLeavesTheWindowAlone();
    void aColourInputOpensNoBoxAndTheWindowKeepsTakingKeys();
    void aPageWritingToItsConsoleWritesNothingHere();
    void anAlertThatChangesAtEveryLoadIsLoggedOnceAMinute();
    void aSiteThatAsksForALoginGetsAtMostTwoRequestsPerLoad_data();
    void aSiteThatAsksForALoginGetsAtMostTwoRequestsPerLoad();
    void aCertificateTheEngineRefusesIsAcceptedOnlyWhenPinned_data();
    void aCertificateTheEngineRefusesIsAcceptedOnlyWhenPinned();
    void aRefusedPictureOfAnotherSiteLeavesThePageAlone();

private:
    HttpServer m_server;
    QStringList m_log;
    common::LogSink m_previousSink;
    QTemporaryDir m_certificates;
    std::optional<testtls::Certificate> m_certificate;
    std::optional<testtls::Certificate> m_otherCertificate;
};

void PageTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    QVERIFY(m_certificates.isValid());
    m_previousSink = common::setLogSink([this](const QString &line) { m_log << line; });
    m_server.serveHtml(QStringLiteral("/page"), testpages::ordinary(QStringLiteral("page")));
    m_certificate = testtls::selfSigned(m_certificates.path(), QStringLiteral("one"));
    m_otherCertificate = testtls::selfSigned(m_certificates.path(), QStringLiteral("other"));
    QVERIFY(m_certificate && m_otherCertificate);
}

void PageTest::init()
{
    m_server.clearRequests();
    m_log.clear();
}

void PageTest::cleanupTestCase()
{
    common::setLogSink(std::move(m_previousSink));
}

namespace {
// A page that has only just loaded drops input until its first paint: clicks its middle until
// `reached` says one got there.
bool clickUntil(browser::Pane &pane, const std::function<bool()> &reached)
{
    QDeadlineTimer deadline(loadTimeoutMs);
    do {
        pageinput::click(pane, QPoint(200, 150));
    } while (!QTest::qWaitFor(reached, 500) && !deadline.hasExpired());
    return reached();
}

// Permission requests a page may make without anyone having used it.
void addPermissionRowsWithoutGesture()
{
    QTest::newRow("notifications")
        << QByteArray("Notification.requestPermission().then("
                      "p => document.title = 'notifications ' + p);")
        << "notifications denied" << "Notifications permission denied";
    QTest::newRow("location")
        << QByteArray("navigator.geolocation.getCurrentPosition("
                      "() => document.title = 'location given',"
                      "e => document.title = 'location error ' + e.code);")
        << "location error 1" << "Geolocation permission denied";
}
} // namespace

void PageTest::aPageGetsItsAnswerAtOnceWithoutABox_data()
{
    QTest::addColumn<QByteArray>("script"); // sets the title from what the page was told
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("logged");

    QTest::newRow("alert") << QByteArray("alert('hello'); document.title = 'after alert';")
                           << "after alert" << R"(alert "hello" not shown)";
    QTest::newRow("confirm") << QByteArray("document.title = 'confirm ' + confirm('sure?');")
                             << "confirm false" << R"(confirm "sure?" answered Cancel)";
    QTest::newRow("prompt") << QByteArray("document.title = 'prompt ' + prompt('name?', 'x');")
                            << "prompt null" << R"(prompt "name?" answered Cancel)";
    addPermissionRowsWithoutGesture();
#if QT_VERSION >= QT_VERSION_CHECK(6, 11, 0)
    // The engine of Qt 6.11 rejects a denied capture with AbortError: still our denial (the
    // log line), at once and without a box.
    const QString captureDenied = QStringLiteral("AbortError");
#else
    const QString captureDenied = QStringLiteral("NotAllowedError");
#endif
    QTest::newRow("camera")
        << QByteArray("navigator.mediaDevices.getUserMedia({video: true}).then("
                      "() => document.title = 'camera given',"
                      "e => document.title = 'camera ' + e.name);")
        << "camera " + captureDenied << "MediaVideoCapture permission denied";
    QTest::newRow("microphone")
        << QByteArray("navigator.mediaDevices.getUserMedia({audio: true}).then("
                      "() => document.title = 'microphone given',"
                      "e => document.title = 'microphone ' + e.name);")
        << "microphone " + captureDenied << "MediaAudioCapture permission denied";
}

void PageTest::aPageGetsItsAnswerAtOnceWithoutABox()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, title);
    QFETCH(QString, logged);
    if (const char *why = whatTheEngineAnswersItself())
        QSKIP(why);
    m_server.serveHtml(QStringLiteral("/asks"),
                       testpages::withBody(QStringLiteral("asking"), "<script>" + script + "</script>"));

    PrivateProfile profile;
    browser::Pane pane(nullptr, profile);
    pane.resize(400, 300);
    pane.show();
    // Asked at every load: answered every time, written to the log once.
    for (int load = 1; load <= 3; ++load) {
        QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/asks")).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(pane.title(), title, loadTimeoutMs);
        QCOMPARE(otherWindows(&pane), QList<QWidget *>());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(navigateAndWait(pane, QString()));
    }
    QCOMPARE(m_server.requestCount(QStringLiteral("/asks")), 3);
    const QString origin = m_server.url(QStringLiteral("")).toString();
    QCOMPARE(m_log, QStringList(QStringLiteral("torvelle: ") + origin + QStringLiteral(": ") + logged));
}

void PageTest::aDenialIsNotRememberedForTheNextPage_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("logged");

    addPermissionRowsWithoutGesture();
}

// The application's profile, on disk (the test's data folder): an engine that stored the
// first answer would answer the next page itself, silently, with no line in the log.
void PageTest::aDenialIsNotRememberedForTheNextPage()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, title);
    QFETCH(QString, logged);
    if (const char *why = whatTheEngineAnswersItself())
        QSKIP(why);
    m_server.serveHtml(QStringLiteral("/asks"),
                       testpages::withBody(QStringLiteral("asking"), "<script>" + script + "</script>"));
    const QString line = QStringLiteral("torvelle: ") + m_server.url(QStringLiteral("")).toString()
            + QStringLiteral(": ") + logged;
    for (int run = 1; run <= 2; ++run) {
        browser::Pane pane;
        pane.resize(400, 300);
        pane.show();
        QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/asks")).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(pane.title(), title, loadTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_log, QStringList(run, line), loadTimeoutMs);
    }
}

void PageTest::leavingAPageThatGuardsUnsavedChangesGoesAhead()
{
    m_server.serveHtml(QStringLiteral("/guard"), testpages::withBody(QStringLiteral("guard"), R"(
<style>html, body { margin: 0; width: 100%; height: 100%; }</style>
<textarea id="text" style="width: 100%; height: 100%;"></textarea>
<script>
window.addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'unsaved'; });
</script>)"));
    PrivateProfile profile;
    browser::Pane pane(nullptr, profile);
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/guard")).toString()));

    // The engine asks only once someone has used the page.
    QTRY_VERIFY(pane.focusProxy());
    QVERIFY(clickUntil(pane, [&] {
        return testpages::evaluate(pane, QStringLiteral("navigator.userActivation.hasBeenActive"))
            .toBool();
    }));

    QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/page")).toString()));
    // WebKitGTK may tell the title just after the load.
    QTRY_COMPARE(pane.title(), QStringLiteral("page"));
    QCOMPARE(m_server.requestCount(QStringLiteral("/page")), 1);
    QCOMPARE(otherWindows(&pane), QList<QWidget *>());
    QCOMPARE(m_log.size(), 1);
    QVERIFY2(m_log.first().contains(QLatin1String("left the page")), qPrintable(m_log.first()));
}

// A pane never fills the screen: pages learn that it cannot (and offer no control for it), and
// a click that asks all the same leaves the window as it is. Nothing is refused by Torvelle,
// so no line.
void PageTest::fullScreenIsNotOfferedAndAClickLeavesTheWindowAlone()
{
    m_server.serveHtml(QStringLiteral("/full"), testpages::withBody(QStringLiteral("full"), R"(
<style>html, body { margin: 0; width: 100%; height: 100%; }</style>
<script>
window.answers = [];
document.addEventListener('click', () => {
    const root = document.documentElement;
    const ask = root.requestFullscreen || root.webkitRequestFullscreen;
    if (!ask)
        return window.answers.push('no way to ask');
    Promise.resolve(ask.call(root)).then(() => window.answers.push(document.fullscreenElement ? 'full' : 'not full'),
                                         e => window.answers.push(e.name));
});
</script>)"));
    PrivateProfile profile;
    browser::Pane pane(nullptr, profile);
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QRect frame = pane.frameGeometry();
    QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/full")).toString()));
    // (WebKitGTK leaves the whole interface out.)
    QCOMPARE(testpages::evaluate(pane, QStringLiteral("document.fullscreenEnabled === true")), QVariant(false));
    QTRY_VERIFY(pane.focusProxy());
    QVERIFY(clickUntil(pane, [&] {
        return testpages::evaluate(pane, QStringLiteral("window.answers.length")).toInt() > 0;
    }));
    const QString answer = testpages::evaluate(pane, QStringLiteral("window.answers[0]")).toString();
    QVERIFY2(answer != u"full", qPrintable(answer));
    QCOMPARE(testpages::evaluate(pane, QStringLiteral("!document.fullscreenElement && !document.webkitFullscreenElement")),
             QVariant(true));
    QCOMPARE(pane.frameGeometry(), frame);
    QVERIFY(!(pane.windowState() & Qt::WindowFullScreen));
    QCOMPARE(otherWindows(&pane), QList<QWidget *>());
    QCOMPARE(m_log, QStringList());
}

namespace {
QStringList consoleLines;
void recordConsole(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "js") == 0)
        consoleLines << message;
}
} // namespace

void PageTest::aPageWritingToItsConsoleWritesNothingHere()
{
    m_server.serveHtml(QStringLiteral("/console"), testpages::withBody(QStringLiteral("console"), R"(
<script>
for (const write of [console.log, console.info, console.warn, console.error])
    write.call(console, 'from the page');
</script>)"));
    consoleLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordConsole);
    PrivateProfile profile;
    browser::Pane pane(nullptr, profile);
    const bool loaded = navigateAndWait(pane, m_server.url(QStringLiteral("/console")).toString());
    // A console line comes through the engine's own queue: give it a round of it.
    testpages::evaluate(pane, QStringLiteral("1"));
    qInstallMessageHandler(previous);
    QVERIFY(loaded);
    QCOMPARE(consoleLines, QStringList());
    QCOMPARE(m_log, QStringList());
}

void PageTest::aColourInputOpensNoBoxAndTheWindowKeepsTakingKeys()
{
    m_server.serveHtml(QStringLiteral("/colour"), testpages::withBody(QStringLiteral("colour"), R"(
<style>html, body { margin: 0; width: 100%; height: 100%; }</style>
<input id="colour" type="color" value="#123456" style="width: 100%; height: 100%;">
<script>
window.seen = [];
const colour = document.getElementById('colour');
for (const type of ['click', 'input', 'change'])
    colour.addEventListener(type, () => window.seen.push(type));
</script>)"));
    // The pane in a window with a field beside it, as in Torvelle's window.
    PrivateProfile profile;
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *pane = new browser::Pane(&window, profile);
    layout->addWidget(pane, 3);
    auto *field = new QLineEdit(&window);
    layout->addWidget(field, 1, Qt::AlignTop);
    window.resize(700, 400);
    testsupport::WindowsOnScreen onScreen;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(navigateAndWait(*pane, m_server.url(QStringLiteral("/colour")).toString()));
    QTRY_VERIFY(pane->focusProxy());

    const auto seen = [&] {
        return testpages::evaluate(*pane, QStringLiteral("window.seen")).toStringList();
    };
    const auto pickerAsked = [&] { return !m_log.isEmpty() || !otherWindows(&window).isEmpty(); };
    // A page that has only just loaded drops input until its first paint: click until the
    // input has taken a click, which is when the engine asks for its colour box.
    const QPoint input = centreOf(*pane, QStringLiteral("colour"));
    QDeadlineTimer deadline(loadTimeoutMs);
    do {
        pageinput::click(*pane, input);
    } while (!QTest::qWaitFor([&] { return seen().contains(QLatin1String("click")); }, 500)
             && !deadline.hasExpired());
    QTRY_VERIFY_WITH_TIMEOUT(pickerAsked(), loadTimeoutMs);

    const QString origin = m_server.url(QStringLiteral("")).toString();
    QCOMPARE(m_log, QStringList(QStringLiteral("torvelle: ") + origin
                                + QStringLiteral(": colour picker not shown")));
    QTRY_COMPARE(otherWindows(&window), QList<QWidget *>());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(onScreen.others(&window), QStringList());
    // The page keeps its colour and is told of no change.
    QCOMPARE(testpages::evaluate(*pane, QStringLiteral("document.getElementById('colour').value")),
             QVariant(QStringLiteral("#123456")));
    QVERIFY2(!seen().contains(QLatin1String("input")) && !seen().contains(QLatin1String("change")),
             qPrintable(seen().join(u' ')));
    // The window takes clicks and keys as the display server delivers them.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      field->mapTo(&window, field->rect().center()));
    for (const char key : {'o', 'k'})
        QTest::keyClick(window.windowHandle(), key);
    QCOMPARE(field->text(), QStringLiteral("ok"));
}

void PageTest::anAlertThatChangesAtEveryLoadIsLoggedOnceAMinute()
{
    // A clock: a new text at every load.
    m_server.serveHtml(QStringLiteral("/clock"),
                       testpages::withBody(QStringLiteral("clock"),
                                           "<script>alert('it is ' + Date.now() + ' ' + Math.random());"
                                           "document.title = 'alerted';</script>"));
    PrivateProfile profile;
    browser::Pane pane(nullptr, profile);
    const browser::LogLimit::Clock::time_point start{};
    browser::LogLimit::Clock::time_point now = start;
    pane.answers().setClock([&now] { return now; });

    // Loads at these seconds: a line at the first, then one a minute.
    const QList<int> loads{0, 1, 2, 30, 59, 60, 61, 90, 119, 120};
    for (const int second : loads) {
        now = start + std::chrono::seconds(second);
        QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/clock")).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("alerted"), loadTimeoutMs);
        QVERIFY(navigateAndWait(pane, QString()));
    }
    QCOMPARE(m_server.requestCount(QStringLiteral("/clock")), loads.size());
    QCOMPARE(m_log.size(), 3);
    for (const QString &line : std::as_const(m_log))
        QVERIFY2(line.contains(QLatin1String(": alert \"it is ")), qPrintable(line));
}

void PageTest::aSiteThatAsksForALoginGetsAtMostTwoRequestsPerLoad_data()
{
    QTest::addColumn<QString>("addressLogin"); // user:password in the address
    QTest::addColumn<QString>("answer");       // to the first question: user:password, or Cancel
    QTest::addColumn<QList<int>>("requestsPerLoad");
    QTest::addColumn<QString>("title");        // after the last load
    QTest::addColumn<int>("questions");

    // The engine keeps a login that worked and sends it at once from then on.
    QTest::newRow("not answered yet") << "" << "" << QList<int>{1, 1, 1} << "401" << 1;
    QTest::newRow("cancelled") << "" << "Cancel" << QList<int>{1, 1, 1} << "401" << 1;
    QTest::newRow("login given") << "" << "user:secret" << QList<int>{1, 2, 1} << "secret" << 1;
    // Tried once, then asked again once; meanwhile the site is not asked again.
    QTest::newRow("wrong login given") << "" << "user:wrong" << QList<int>{1, 2, 1} << "401" << 2;
    // The engine tries a login in the address at each load, after a request without it;
    // WebKitGTK keeps one that worked and sends it at once at the next loads.
    const QList<int> addressLoginWorked = browser::engine::capabilities().keepsWorkingLogins
            ? QList<int>{2, 1, 1} : QList<int>{2, 2, 2};
    QTest::newRow("login in the address") << "user:secret" << "" << addressLoginWorked << "secret" << 0;
    QTest::newRow("wrong login in the address") << "user:wrong" << "" << QList<int>{2, 2, 2} << "401" << 1;
}

void PageTest::aSiteThatAsksForALoginGetsAtMostTwoRequestsPerLoad()
{
    QFETCH(QString, addressLogin);
    QFETCH(QString, answer);
    QFETCH(QList<int>, requestsPerLoad);
    QFETCH(QString, title);
    QFETCH(int, questions);
    m_server.serveHtml(QStringLiteral("/secret"), testpages::withBody(QStringLiteral("secret"), "inside"));
    m_server.requireLogin(QStringLiteral("/secret"), "vault", "user", "secret");

    // A profile of its own: the engine's memory of logins is the profile's.
    PrivateProfile profile;
    browser::Pane pane(nullptr, profile);
    auto logins = std::make_shared<browser::LoginStore>();
    pane.answers().setLoginStore(logins);
    QSignalSpy asked(&pane, &browser::Pane::loginWanted);
    QUrl address = m_server.url(QStringLiteral("/secret"));
    if (!addressLogin.isEmpty())
        address.setUserInfo(addressLogin);

    QList<int> requests;
    for (qsizetype load = 0; load < requestsPerLoad.size(); ++load) {
        const int before = m_server.requestCount(QStringLiteral("/secret"));
        QVERIFY(navigateAndWait(pane, address.toString()));
        requests << m_server.requestCount(QStringLiteral("/secret")) - before;
        if (load == 0 && !asked.isEmpty() && !answer.isEmpty()) {
            const QString site = asked.first().at(0).toString();
            if (answer == QLatin1String("Cancel"))
                logins->decline(site);
            else
                logins->give(site, answer.section(u':', 0, 0), answer.section(u':', 1));
        }
    }
    QCOMPARE(requests, requestsPerLoad);
    // WebKitGTK may tell the title of a page it logged in to just after the load's end.
    QTRY_COMPARE_WITH_TIMEOUT(pane.title(), title, loadTimeoutMs);
    QCOMPARE(asked.size(), questions);
    for (const httptest::Request &request : m_server.requests())
        QVERIFY(httptest::basicLogin(request) != ":");
    QVERIFY(!m_log.join(u'\n').contains(QLatin1String("secret")));
}

void PageTest::aCertificateTheEngineRefusesIsAcceptedOnlyWhenPinned_data()
{
    QTest::addColumn<bool>("serverHasTheOtherCertificate");
    QTest::addColumn<QString>("pin");      // ONE, OTHER: the fingerprints; empty: no pin
    QTest::addColumn<int>("pinnedPortOffset");
    QTest::addColumn<bool>("loads");

    QTest::newRow("no pin") << false << "" << 0 << false;
    QTest::newRow("pinned") << false << "ONE" << 0 << true;
    QTest::newRow("pinned, written in lower case") << false << "one" << 0 << true;
    QTest::newRow("another certificate where one is pinned") << true << "ONE" << 0 << false;
    QTest::newRow("pinned for another port") << false << "ONE" << 1 << false;
}

void PageTest::aCertificateTheEngineRefusesIsAcceptedOnlyWhenPinned()
{
    QFETCH(bool, serverHasTheOtherCertificate);
    QFETCH(QString, pin);
    QFETCH(int, pinnedPortOffset);
    QFETCH(bool, loads);
    const testtls::Certificate &served = serverHasTheOtherCertificate ? *m_otherCertificate
                                                                      : *m_certificate;
    HttpServer server(served.serverConfiguration());
    QVERIFY(server.isListening());
    server.serveHtml(QStringLiteral("/"), testpages::withBody(QStringLiteral("secure"), "inside"));
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(server.port() + pinnedPortOffset);
    QHash<QString, QString> pins;
    if (pin.compare(QLatin1String("one"), Qt::CaseInsensitive) == 0)
        pins.insert(hostPort, pin == QLatin1String("one") ? m_certificate->fingerprint.toLower()
                                                          : m_certificate->fingerprint);

    PrivateProfile profile; // the engine remembers accepted certificates per profile
    browser::Pane pane(nullptr, profile);
    pane.answers().setCertificatePins(pins);
    QSignalSpy refused(&pane, &browser::Pane::certificateRefused);

    pane.navigate(server.url().toString());
    if (loads) {
        QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("secure"), loadTimeoutMs);
        QCOMPARE(server.requestCount(QStringLiteral("/")), 1);
        QCOMPARE(refused.size(), 0);
        QVERIFY(m_log.isEmpty());
        return;
    }
    QVERIFY(refused.wait(loadTimeoutMs));
    const auto problem = refused.first().first().value<browser::CertificateProblem>();
    QCOMPARE(problem.fingerprint, served.fingerprint);
    QCOMPARE(problem.hostPort, QStringLiteral("127.0.0.1:%1").arg(server.port()));
    QVERIFY(problem.overridable);
    // The pane says what is wrong and shows the fingerprint to compare.
    QTRY_COMPARE_WITH_TIMEOUT(
        testpages::evaluate(pane, QStringLiteral("document.getElementById('fingerprint') "
                                                        "&& document.getElementById('fingerprint').textContent")),
        QVariant(served.fingerprint), loadTimeoutMs);
    const QString text = testpages::evaluate(pane, QStringLiteral("document.body.innerText")).toString();
    QVERIFY2(text.contains(problem.hostPort) && text.contains(problem.description), qPrintable(text));
    if (browser::engine::capabilities().certificateNoticeKeepsAddress)
        QTRY_VERIFY(pane.title().startsWith(QLatin1String("Certificate refused")));
    else
        QVERIFY(pane.url().scheme() != QLatin1String("https"));
    QCOMPARE(server.totalRequestCount(), 0);
    QCOMPARE(m_log.size(), 1);
    QVERIFY2(m_log.first().contains(served.fingerprint), qPrintable(m_log.first()));
}

void PageTest::aRefusedPictureOfAnotherSiteLeavesThePageAlone()
{
    HttpServer site(m_certificate->serverConfiguration());
    QVERIFY(site.isListening());
    m_server.serveHtml(QStringLiteral("/with-picture"),
                       testpages::withBody(QStringLiteral("with picture"),
                                           "<img src=\"" + site.url(QStringLiteral("/picture.png")).toEncoded()
                                               + "\" onerror=\"document.title = 'picture refused'\">"));
    PrivateProfile profile;
    browser::Pane pane(nullptr, profile);
    QSignalSpy refused(&pane, &browser::Pane::certificateRefused);

    QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/with-picture")).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(pane.title(), QStringLiteral("picture refused"), loadTimeoutMs);
    QCOMPARE(pane.url(), m_server.url(QStringLiteral("/with-picture")));
    QVERIFY(!refused.wait(500));
    QCOMPARE(site.totalRequestCount(), 0);
    // Refused all the same, and said so where the engine tells it.
    QCOMPARE(m_log.size(), browser::engine::capabilities().toldOfRefusedSubresources ? 1 : 0);
}

int main(int argc, char *argv[])
{
    // A camera and a microphone for the engine to ask about; without any it answers
    // NotFoundError before asking.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");
    return testsupport::runBrowserTest<PageTest>(argc, argv);
}

#include "tst_web_page.moc"
