// The WebKitGTK view as a pane drives it, on a real X display: what reaches the test's own
// server, what the page sees, and what is logged.
#include "httpserver.h"
#include "logrecorder.h"
#include "testtls.h"
#include "webprocesses.h"
#include "xserver.h"

#include "browser/engine/testing.h"
#include "browser/engine/engine.h"
#include "browser/engine/profile.h"
#include "browser/engine/webview.h"
#include "browser/loginstore.h"
#include "browser/pageanswers.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <gtk/gtk.h>
#include <memory>
#include <optional>

using browser::PageAnswers;
using browser::engine::Ending;
using browser::engine::WebView;

namespace {

// Milliseconds. It is passed where a wait depends on the web process or the server; the QTRY
// macros without it keep Qt Test's shorter default.
constexpr int loadTimeout = 30000;

// A window with a line edit above a view, as a pane sits under the address field.
struct Fixture
{
    // Without a profile the fixture makes a private one and holds it in ownProfile. With one,
    // ownProfile stays null and the caller's profile is used as it is, so it is not deleted with
    // the fixture.
    explicit Fixture(browser::engine::Profile *profile = nullptr)
        : ownProfile(profile ? nullptr : browser::engine::Profile::createPrivate(nullptr))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        edit = new QLineEdit(&window);
        layout->addWidget(edit);
        view = browser::engine::createWebView(&window, answers, profile ? profile : ownProfile.get());
        // The stretch of 1 gives the view the height that the line edit leaves over, so clicks at
        // fixed offsets inside the view land on the page.
        layout->addWidget(view->widget(), 1);
        window.setGeometry(0, 0, 640, 480);
        window.show();
    }

    bool load(const QUrl &url)
    {
        // The spy must stand before the load is asked, or a finish told from within load() would
        // be missed. The answer is the flag of the first finish after that point; false stands
        // both for a failed load and for none within the time, so tests that expect failure also
        // check the url or the server's requests.
        QSignalSpy finished(view, &WebView::loadFinished);
        view->load(url);
        if (!finished.wait(loadTimeout))
            return false;
        return finished.first().first().toBool();
    }

    // The script's result in the page's own world; invalid when none came.
    QVariant script(const QString &source)
    {
        // The optional tells "no answer yet" from an answer that is itself an invalid QVariant.
        // Waiting on the value alone would run into the timeout for each script that throws.
        std::optional<QVariant> result;
        browser::engine::testing::runScript(*view, source, [&result](const QVariant &value) { result = value; });
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, loadTimeout))
            return {};
        return result.value_or(QVariant());
    }

    // In global coordinates, since the real pointer is moved on the display and not inside a
    // widget.
    QPoint viewCentre() const
    {
        QWidget *widget = view->widget();
        return widget->mapToGlobal(widget->rect().center());
    }

    // The order of the members counts: they are destroyed last to first, so the window and the
    // widgets in it go before the answers and the profile that the view was created with.
    std::unique_ptr<browser::engine::Profile> ownProfile;
    PageAnswers answers;
    QWidget window;
    QLineEdit *edit = nullptr;
    // A plain pointer that the fixture never deletes itself. Tests may delete the view early, and
    // then put the next one, or null, here so that load() and script() do not use the old one.
    WebView *view = nullptr;
};

// GTK's popup windows of this process that show now, of one kind: a <select> list (combo) or
// a tooltip.
int shownPopups(GdkWindowTypeHint kind)
{
    int shown = 0;
    GList *windows = gtk_window_list_toplevels();
    for (GList *each = windows; each; each = each->next) {
        auto *window = GTK_WINDOW(each->data);
        // Being in the list is not enough: GTK can keep a popup window after hiding it, so only a
        // mapped one counts as shown.
        if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP
            && gtk_window_get_type_hint(window) == kind && gtk_widget_get_mapped(GTK_WIDGET(window)))
            ++shown;
    }
    // Only the list's nodes are the caller's to free; the windows in it stay GTK's.
    g_list_free(windows);
    return shown;
}

// A body element styled with height:100% fills the view because html and body have the full height
// and no margin, so a click at viewCentre() hits it. The title comes before the body, so a script
// in the body that sets document.title has the last word.
QByteArray page(const QByteArray &title, const QByteArray &body = {})
{
    return "<!DOCTYPE html><html><head><title>" + title
        + "</title><style>html,body{margin:0;height:100%}</style></head><body>" + body
        + "</body></html>";
}

} // namespace

// Qt Test runs the private slots in the order they stand, and a slot ending in _data feeds rows to
// the one it is named after. Each test makes its own Fixture, but the server, the home folder and
// the persistent profile are shared by the whole run, so paths are served anew where a test needs
// them and what one test leaves on disk is still there for the next.
class TestWebKitView : public QObject
{
    Q_OBJECT
public:
    // The home is the folder that main() points the environment to. Tests put certificates there
    // and search it for what the engine wrote.
    explicit TestWebKitView(QString home)
        : m_home(std::move(home))
    {
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here ends the run before any other test, as each of them needs the server or
        // the engine.
        QVERIFY(m_server.isListening());
        const QString description = browser::engine::description();
        QVERIFY2(QRegularExpression(QStringLiteral("^WebKitGTK \\d+\\.\\d+\\.\\d+$"))
                     .match(description)
                     .hasMatch(),
                 qPrintable(description));
    }
    // Runs before each test and each data row, so a request count is this row's own. The three
    // login rows ask for the same /secret, and without this the second would start from the first
    // one's count.
    void init() { m_server.clearRequests(); }

    void loadsAndTellsTitle()
    {
        m_server.serveHtml(QStringLiteral("/title"), page("A title"));
        Fixture f;
        QSignalSpy titles(f.view, &WebView::titleChanged);
        QSignalSpy started(f.view, &WebView::loadStarted);
        QVERIFY(f.load(m_server.url(QStringLiteral("/title"))));
        // The spy holds each title told since the view was made, so it does not matter whether
        // this one came before or after the load finished.
        QTRY_VERIFY(titles.contains(QVariantList{QStringLiteral("A title")}));
        QCOMPARE(f.view->title(), QStringLiteral("A title"));
        QCOMPARE(started.count(), 1);
        QCOMPARE(f.view->url(), m_server.url(QStringLiteral("/title")));
        QCOMPARE(m_server.requestCount(QStringLiteral("/title")), 1);
        QVERIFY(f.view->hasRenderer());
        // Results of the page's world come as Qt types.
        QCOMPARE(f.script(QStringLiteral("document.title")), QVariant(QStringLiteral("A title")));
        QCOMPARE(f.script(QStringLiteral("6 * 7")).toInt(), 42);
        QCOMPARE(f.script(QStringLiteral("['a', 'b']")).toStringList(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // A script that throws gives an invalid value, the same as script() returns when no answer
        // comes.
        QVERIFY(!f.script(QStringLiteral("throw new Error('no')")).isValid());
    }

    void newLoadReplacesOneUnderway()
    {
        m_server.stall(QStringLiteral("/never"));
        m_server.serveHtml(QStringLiteral("/now"), page("now"));
        Fixture f;
        QSignalSpy finished(f.view, &WebView::loadFinished);
        f.view->load(m_server.url(QStringLiteral("/never")));
        // The second load is asked only once the server has the first request; before that the
        // first might not be under way, and there would be nothing to replace.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/never")), 1, loadTimeout);
        f.view->load(m_server.url(QStringLiteral("/now")));
        // Looks for a successful finish anywhere in the list instead of using Fixture::load(),
        // which takes the first: the replaced load may tell its own unsuccessful end before the
        // new one is done.
        QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QVariantList{true}), loadTimeout);
        QCOMPARE(f.view->url(), m_server.url(QStringLiteral("/now")));
        QTRY_COMPARE(f.view->title(), QStringLiteral("now"));
    }

    void loadsAskedWhileTheWebProcessStartsReachTheServer()
    {
        // A new view's web process takes a while to start: the loads asked meanwhile all
        // leave, in order, and the last one is shown.
        const QStringList paths{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")};
        // The title is the path without its slash, so "/c" is titled "c" and the title tells which
        // of the three is shown.
        for (const QString &path : paths)
            m_server.serveHtml(path, page(path.mid(1).toUtf8().constData()));
        Fixture f;
        for (const QString &path : paths)
            f.view->load(m_server.url(path));
        // Counts requests of any path, so the list compared below is complete and a request for
        // something else would show up in it.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.totalRequestCount(), 3, loadTimeout);
        QStringList arrived;
        for (const auto &request : m_server.requests())
            arrived.append(request.target);
        QCOMPARE(arrived, paths);
        QTRY_COMPARE_WITH_TIMEOUT(f.view->title(), QStringLiteral("c"), loadTimeout);
        QCOMPARE(f.view->url(), m_server.url(QStringLiteral("/c")));
    }

    void scriptAddressRunsInThePage()
    {
        m_server.serveHtml(QStringLiteral("/one"), page("one"));
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/one"))));
        // Made after the first load, so it counts only what the script address causes. The script
        // adds 1 + 1 in brackets first, giving "set 2"; the address and the start count show that
        // running it was no navigation.
        QSignalSpy started(f.view, &WebView::loadStarted);
        f.view->load(QUrl(QStringLiteral("javascript:document.title = 'set ' + (1 + 1)")));
        QTRY_COMPARE(f.view->title(), QStringLiteral("set 2"));
        QCOMPARE(f.view->url(), m_server.url(QStringLiteral("/one")));
        QCOMPARE(started.count(), 0);
    }

    void scriptBoxes_data()
    {
        // The answer is what the page's script gets back, written as text, and %1 in the line
        // takes the page's origin. For confirm the page sets its title to 'answered ' + false, so
        // the test waits for "answered false" and then wants the one log line ending in "answered
        // Cancel".
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("line");
        QTest::newRow("alert") << QByteArray("alert('hi')") << "undefined"
                               << "%1: alert \"hi\" not shown";
        QTest::newRow("confirm") << QByteArray("confirm('sure?')") << "false"
                                 << "%1: confirm \"sure?\" answered Cancel";
        QTest::newRow("prompt") << QByteArray("prompt('name?', 'x')") << "null"
                                << "%1: prompt \"name?\" answered Cancel";
    }
    void scriptBoxes()
    {
        QFETCH(QByteArray, call);
        QFETCH(QString, answer);
        QFETCH(QString, line);
        m_server.serveHtml(QStringLiteral("/box"),
                           page("asking", "<script>document.title = 'answered ' + " + call
                                              + ";</script>"));
        // The recorder must be there before the load, because the page calls its box while it is
        // still being parsed.
        LogRecorder log;
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/box"))));
        QTRY_COMPARE(f.view->title(), QStringLiteral("answered ") + answer);
        // The whole list is compared, so a second line for the same box would fail as well as a
        // wrong one.
        QCOMPARE(log.lines, QStringList{QStringLiteral("torvelle: ")
                                        + line.arg(QStringLiteral("http://") + m_server.hostAndPort())});
    }

    void boxesAreTurnedDown_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("line");
        QTest::newRow("file") << QByteArray("file") << "%1: no file chosen";
        QTest::newRow("colour") << QByteArray("color") << "%1: colour picker not shown";
    }
    void boxesAreTurnedDown()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, line);
        m_server.serveHtml(QStringLiteral("/box"),
                           page("box", "<input type='" + input
                                           + "' style='width:100%;height:100%'>"));
        LogRecorder log;
        Fixture f;
        // The click below is a real one on the display, and it can only reach a window that is
        // already on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.load(m_server.url(QStringLiteral("/box"))));
        xserver::XServer x;
        QVERIFY(x.isOpen());
        // The process's windows are noted before the click and compared after the log line has
        // come. The line is the sign that the click was dealt with; comparing earlier would pass
        // simply because nothing had happened yet.
        const QList<xcb_window_t> before = x.windowsOf(QCoreApplication::applicationPid());
        x.click(f.viewCentre());
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 1, loadTimeout);
        QCOMPARE(log.lines.first(),
                 QStringLiteral("torvelle: ") + line.arg(QStringLiteral("http://") + m_server.hostAndPort()));
        QCOMPARE(x.windowsOf(QCoreApplication::applicationPid()), before);
    }

    void popupWithoutClickIsRefused()
    {
        m_server.serveHtml(QStringLiteral("/opener"),
                           page("opener", "<script>window.open('/popup');</script>"));
        m_server.serveHtml(QStringLiteral("/popup"), page("popup"));
        m_server.serveHtml(QStringLiteral("/after"), page("after"));
        LogRecorder log;
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/opener"))));
        // The script opens its window while the page loads, with no click behind it. Waiting for
        // the refusal's line makes sure the attempt was made before the next page is loaded.
        QTRY_COMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().contains(QLatin1String("not opened")), qPrintable(log.lines.first()));
        // Another page loaded since: a window opened late would have asked by now.
        QVERIFY(f.load(m_server.url(QStringLiteral("/after"))));
        QCOMPARE(m_server.requestCount(QStringLiteral("/popup")), 0);
        QCOMPARE(f.view->url(), m_server.url(QStringLiteral("/after")));
    }

    void popupWithClickLoadsInTheView()
    {
        m_server.serveHtml(QStringLiteral("/button"),
                           page("button", "<button style='width:100%;height:100%' "
                                          "onclick=\"window.open('/popup')\">open</button>"));
        m_server.serveHtml(QStringLiteral("/popup"), page("popup"));
        LogRecorder log;
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.load(m_server.url(QStringLiteral("/button"))));
        xserver::XServer x;
        QVERIFY(x.isOpen());
        x.click(f.viewCentre());
        // The popup's address is loaded in this same view. The url may change before the page has
        // come, so the title is waited for too, and the single request shows that nothing else
        // fetched it as well.
        QTRY_COMPARE_WITH_TIMEOUT(f.view->url(), m_server.url(QStringLiteral("/popup")), loadTimeout);
        QTRY_COMPARE(f.view->title(), QStringLiteral("popup"));
        QCOMPARE(m_server.requestCount(QStringLiteral("/popup")), 1);
        // An opening that follows a click is no refusal, so nothing is logged.
        QCOMPARE(log.lines, QStringList());
    }

    void rightClickNeverReachesThePage()
    {
        // The list hangs on window so that a script run later in the page's world can read it.
        // Each entry is the event's name and the DOM button number.
        m_server.serveHtml(
            QStringLiteral("/clicks"),
            page("clicks", "<div style='height:100%'></div><script>window.seen = [];"
                           "for (const t of ['mousedown', 'mouseup', 'contextmenu', 'auxclick'])"
                           "  addEventListener(t, e => seen.push(t + ' ' + e.button));</script>"));
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.load(m_server.url(QStringLiteral("/clicks"))));
        xserver::XServer x;
        QVERIFY(x.isOpen());
        // The two sides number the buttons differently: on the X display 3 is right and 1 is left,
        // while in the DOM left is 0 and right is 2. So "mouseup 0" below belongs to the left
        // click, and a right click let through would have added an entry such as "mousedown 2".
        x.click(f.viewCentre(), 3);
        // A left click after it: once the page has that, it has had all it will get of both.
        x.click(f.viewCentre(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            f.script(QStringLiteral("seen")).toStringList().contains(QStringLiteral("mouseup 0")),
            loadTimeout);
        QCOMPARE(f.script(QStringLiteral("seen")).toStringList(),
                 (QStringList{QStringLiteral("mousedown 0"), QStringLiteral("mouseup 0")}));
    }

    void login_data()
    {
        QTest::addColumn<bool>("withStore");
        QTest::addColumn<bool>("given");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("questions");
        // The columns hang together: without a login the server is asked once and its 401 page is
        // shown, while with one a second request follows that carries it, hence 2. A question is
        // asked only if there is a store and it lacks the login; with no store at all there is
        // nobody to ask for.
        QTest::newRow("no store") << false << false << 1 << "401" << 0;
        QTest::newRow("store without the login") << true << false << 1 << "401" << 1;
        QTest::newRow("store with the login") << true << true << 2 << "inside" << 0;
    }
    void login()
    {
        QFETCH(bool, withStore);
        QFETCH(bool, given);
        QFETCH(int, requests);
        QFETCH(QString, title);
        QFETCH(int, questions);
        m_server.serveHtml(QStringLiteral("/secret"), page("inside"));
        m_server.requireLogin(QStringLiteral("/secret"), "Back room", "ann", "s3cret");
        const QUrl url = m_server.url(QStringLiteral("/secret"));
        Fixture f;
        QSignalSpy asked(&f.answers, &PageAnswers::loginWanted);
        if (withStore) {
            auto store = std::make_shared<browser::LoginStore>();
            // The key is made from the address and the realm, so the realm here must be the very
            // text given to requireLogin() above, or the stored login would not be found.
            if (given)
                store->give(browser::LoginStore::siteKey(url, QStringLiteral("Back room")),
                            QStringLiteral("ann"), QStringLiteral("s3cret"));
            f.answers.setLoginStore(store);
        }
        // The result is left aside on purpose: the rows are told apart by the title shown and the
        // requests counted.
        f.load(url);
        QTRY_COMPARE(f.view->title(), title);
        QCOMPARE(m_server.requestCount(QStringLiteral("/secret")), requests);
        QCOMPARE(asked.count(), questions);
        if (given)
            QCOMPARE(httptest::basicLogin(m_server.requests().last()), QByteArray("ann:s3cret"));
    }

    void certificate()
    {
        const auto certificate = testtls::selfSigned(m_home, QStringLiteral("site"));
        if (!certificate)
            QSKIP("openssl is missing");
        // A second server, with TLS, beside the shared plain one. It ends with the test, and its
        // request count starts at zero without init().
        httptest::HttpServer tls(certificate->serverConfiguration());
        QVERIFY(tls.isListening());
        tls.serveHtml(QStringLiteral("/"), page("trusted"));
        const QUrl url = tls.url();

        LogRecorder log;
        Fixture f;
        // Every load of the address is refused for its certificate, as a slot loads it again
        // and again (WebKit at times loses the certificate's verdict on a later try, now and
        // then several tries in a row).
        std::optional<browser::CertificateProblem> problem;
        for (int load = 1; load <= 12; ++load) {
            QVERIFY2(!f.load(url), qPrintable(QString::number(load)));
            QCOMPARE(f.view->url(), url);
            // Given the failed load's address, loadEnded() returns the certificate's problem if
            // that was the reason, and nothing otherwise. It is asked after each try, so a try
            // that fails without a known reason is caught with its number.
            problem = f.answers.loadEnded(false, f.view->url());
            QVERIFY2(problem, qPrintable(QString::number(load)));
            QCOMPARE(problem->fingerprint, certificate->fingerprint);
            QCOMPARE(problem->hostPort, tls.hostAndPort());
            QVERIFY(problem->overridable);
        }
        // Twelve refusals of one certificate make a single line, so a slot that keeps reloading
        // does not fill the log.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines.first().contains(certificate->fingerprint));
        // The refusal comes during the TLS handshake, before any HTTP request is sent, so the
        // server has seen none after twelve tries.
        QCOMPARE(tls.requestCount(QStringLiteral("/")), 0);

        // The notice shows in its place.
        QSignalSpy shown(f.view, &WebView::loadFinished);
        // Uses the problem of the last try; the loop has checked that it is set, so it may be
        // dereferenced. The spy stands before the call for the same reason as in Fixture::load().
        f.view->showHtml(PageAnswers::certificateNotice(*problem));
        QVERIFY(shown.wait(loadTimeout));
        QCOMPARE(f.script(QStringLiteral("document.getElementById('fingerprint').textContent")),
                 QVariant(certificate->fingerprint));

        // Pinned, the same certificate is taken, and the page comes from the server.
        f.answers.setCertificatePins({{tls.hostAndPort(), certificate->fingerprint}});
        QSignalSpy finished(f.view, &WebView::loadFinished);
        f.view->load(url);
        QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QVariantList{true}), loadTimeout);
        QTRY_COMPARE(f.view->title(), QStringLiteral("trusted"));
        QCOMPARE(f.view->url(), url);
        // The first request to arrive at all: the twelve refused tries sent none. The log still
        // holds its one line, so taking a pinned certificate adds nothing to it.
        QCOMPARE(tls.requestCount(QStringLiteral("/")), 1);
        QCOMPARE(log.lines.size(), 1);
    }

    void endedRendererGivesWayToANewOne()
    {
        m_server.serveHtml(QStringLiteral("/one"), page("one"));
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/one"))));
        QSignalSpy ended(f.view, &WebView::rendererEnded);
        QCOMPARE(f.view->endRenderer(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, loadTimeout);
        // An end that was asked for is told as Normal, where a killed process is told as Crashed;
        // the next test checks the other side.
        QCOMPARE(ended.first().first().value<Ending>(), Ending::Normal);
        QVERIFY(!f.view->hasRenderer());
        QVERIFY(f.load(m_server.url(QStringLiteral("/one"))));
        QCOMPARE(m_server.requestCount(QStringLiteral("/one")), 2);
        // Loading again brings a new renderer without telling the old one's end a second time.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(f.script(QStringLiteral("document.title")), QVariant(QStringLiteral("one")));
    }

    void crashedRendererIsTold()
    {
        m_server.serveHtml(QStringLiteral("/one"), page("one"));
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/one"))));
        QSignalSpy ended(f.view, &WebView::rendererEnded);
        // The engine names no process of a view; this test's only view has them all. Killed:
        // a SIGSEGV sent from outside is taken by the script engine's own handler.
        const QList<qint64> processes = testsupport::webProcesses();
        QVERIFY(!processes.isEmpty());
        // SIGKILL cannot be caught, blocked or ignored, and a result of 0 means that the signal
        // was sent. The end itself is noticed later, hence the wait.
        for (const qint64 pid : processes)
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, loadTimeout);
        QCOMPARE(ended.first().first().value<Ending>(), Ending::Crashed);
        QVERIFY(!f.view->hasRenderer());
        QVERIFY(f.load(m_server.url(QStringLiteral("/one"))));
        QCOMPARE(m_server.requestCount(QStringLiteral("/one")), 2);
    }

    void viewFollowsItsWidget()
    {
        m_server.serveHtml(QStringLiteral("/size"), page("size"));
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.load(m_server.url(QStringLiteral("/size"))));
        for (const QSize size : {QSize(500, 400), QSize(700, 300)}) {
            f.window.resize(size);
            // Read from the widget after the resize, because the layout takes the line edit's
            // height off: the page is to have the widget's size, not the window's. The page
            // follows in its own process, so it is asked again until it agrees.
            const QSize wanted = f.view->widget()->size();
            QTRY_COMPARE_WITH_TIMEOUT(f.script(QStringLiteral("[innerWidth, innerHeight]")),
                                      QVariant(QVariantList{wanted.width(), wanted.height()}),
                                      loadTimeout);
        }
    }

    void permissionsAreDenied()
    {
        // Each outcome has its own title: "allowed", "denied", or still "where" when the request
        // gets no answer. A request left hanging therefore fails the test and does not pass for a
        // denial.
        m_server.serveHtml(
            QStringLiteral("/where"),
            page("where", "<script>navigator.geolocation.getCurrentPosition("
                          "() => document.title = 'allowed', e => document.title = 'denied');"
                          "</script>"));
        LogRecorder log;
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/where"))));
        QTRY_COMPARE(f.view->title(), QStringLiteral("denied"));
        QCOMPARE(log.lines, QStringList{QStringLiteral("torvelle: http://%1: Geolocation permission denied")
                                            .arg(m_server.hostAndPort())});
    }

    void viewGoesWithAnswersPending()
    {
        m_server.serveHtml(QStringLiteral("/one"), page("one"));
        m_server.serveHtml(QStringLiteral("/two"), page("two"));
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/one"))));
        int calls = 0;
        // The script and the probe are both asked and the view deleted without going back to the
        // event loop, so their answers are still outstanding when it goes.
        browser::engine::testing::runScript(*f.view, QStringLiteral("1"), [&calls](const QVariant &) { ++calls; });
        f.view->probe([&calls] { ++calls; });
        delete f.view;
        // A view made after it works, and nothing of the old one is called.
        WebView *next = browser::engine::createWebView(&f.window, f.answers, f.ownProfile.get());
        f.window.layout()->addWidget(next->widget());
        // From here load() and script() work on the new view. Both run the event loop, which gives
        // a late answer to the old view's requests time to arrive before calls is compared with 0.
        f.view = next;
        QVERIFY(f.load(m_server.url(QStringLiteral("/two"))));
        QCOMPARE(f.script(QStringLiteral("document.title")), QVariant(QStringLiteral("two")));
        QCOMPARE(calls, 0);
    }

    void widgetMayGoFirst()
    {
        m_server.serveHtml(QStringLiteral("/one"), page("one"));
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.load(m_server.url(QStringLiteral("/one"))));
        delete f.view->widget();
        // The page lives on without a place to show, and goes with its view.
        QCOMPARE(f.script(QStringLiteral("document.title")), QVariant(QStringLiteral("one")));
        delete f.view;
        // The view is gone, so the pointer must not be left for anyone to use.
        f.view = nullptr;
        // Lets events still queued from the two deletions run while the window stands, so that one
        // which touches the deleted view would show up here.
        QCoreApplication::processEvents();
    }

    void hangingPageAnswersNoProbe()
    {
        m_server.serveHtml(QStringLiteral("/busy"), page("busy"));
        m_server.serveHtml(QStringLiteral("/next"), page("next"));
        Fixture f;
        QVERIFY(f.load(m_server.url(QStringLiteral("/busy"))));
        bool answered = false;
        // A healthy page has to answer first; only then does the silence of the looping page mean
        // anything.
        f.view->probe([&answered] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, loadTimeout);

        // The loop starts once the script's answer is out.
        QCOMPARE(f.script(QStringLiteral("setTimeout(() => { while (true) {} }, 0); 'looping'")),
                 QVariant(QStringLiteral("looping")));
        answered = false;
        f.view->probe([&answered] { answered = true; });
        QTest::qWait(3000);
        QVERIFY(!answered);

        QSignalSpy ended(f.view, &WebView::rendererEnded);
        // Ending the renderer must work while the page is stuck in its loop, when it can take part
        // in nothing.
        QCOMPARE(f.view->endRenderer(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, loadTimeout);
        QVERIFY(f.load(m_server.url(QStringLiteral("/next"))));
        QCOMPARE(m_server.requestCount(QStringLiteral("/next")), 1);
        // The open probe belongs to the page that hung. Neither the end of its renderer nor the
        // next page may answer it, or a hanging page would seem to have recovered.
        QVERIFY(!answered);
    }

    void keysFollowTheClick()
    {
        m_server.serveHtml(QStringLiteral("/form"),
                           page("form", "<input id='field' style='width:100%;height:100%'>"));
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.load(m_server.url(QStringLiteral("/form"))));
        xserver::XServer x;
        QVERIFY(x.isOpen());

        x.click(f.viewCentre());
        // If the document lacks the focus the expression gives false, which as text is "false" and
        // not "field". So this waits for both: the page has the keyboard, and its field is the
        // active element.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.script(QStringLiteral("document.hasFocus() && document.activeElement.id")).toString()
                == QLatin1String("field"),
            loadTimeout);
        QVERIFY(x.type("page"));
        QTRY_COMPARE_WITH_TIMEOUT(f.script(QStringLiteral("document.getElementById('field').value")),
                                  QVariant(QStringLiteral("page")), loadTimeout);
        QCOMPARE(f.edit->text(), QString());

        x.click(f.edit->mapToGlobal(f.edit->rect().center()));
        // The keyboard must be back at the Qt window before anything is typed, or the first keys
        // would still go to the page.
        QTRY_VERIFY(x.hasFocus(xcb_window_t(f.window.winId())));
        QVERIFY(x.type("edit"));
        QTRY_COMPARE(f.edit->text(), QStringLiteral("edit"));
        QCOMPARE(f.script(QStringLiteral("document.getElementById('field').value")),
                 QVariant(QStringLiteral("page")));

        // And back, by a click again: a little beside the first one, or the page would take
        // the two for a double click on the word (it never saw the click on the field).
        x.click(f.viewCentre() + QPoint(40, 0));
        // The Qt window has to lose the keyboard again before the next key. The click lands far to
        // the right of the short word, which puts the caret at its end, so typing "s" turns "page"
        // into "pages".
        QTRY_VERIFY(!x.hasFocus(xcb_window_t(f.window.winId())));
        QVERIFY(x.type("s"));
        QTRY_COMPARE_WITH_TIMEOUT(f.script(QStringLiteral("document.getElementById('field').value")),
                                  QVariant(QStringLiteral("pages")), loadTimeout);
        QCOMPARE(f.edit->text(), QStringLiteral("edit"));
    }

    // As on Qt WebEngine: the old page's popups go with it, and the next click reaches the
    // new page instead of closing them.
    void popupsCloseAtTheNextLoad_data()
    {
        QTest::addColumn<bool>("list");
        QTest::newRow("select list") << true;
        QTest::newRow("tooltip") << false;
    }
    void popupsCloseAtTheNextLoad()
    {
        QFETCH(bool, list);
        QByteArray options;
        for (int i = 0; i < 20; ++i)
            options += "<option>choice " + QByteArray::number(i) + "</option>";
        // The elements share x 20 to 220 and differ in top. The select spans y 20 to 60, the
        // tooltip's div 120 to 160 and the next page's button 80 to 120, so the points used below,
        // (120, 40), (120, 140) and (120, 100), are their centres. A change to these numbers must
        // be made there too.
        const QByteArray place = "position:absolute;left:20px;width:200px;height:40px;";
        m_server.serveHtml(QStringLiteral("/choose"),
                           page("choose", "<select style='" + place + "top:20px'>" + options
                                   + "</select><div title='a tooltip' style='" + place
                                   + "top:120px'>tip</div>"));
        m_server.serveHtml(QStringLiteral("/next"),
                           page("next", "<button style='" + place + "top:80px' "
                                   "onclick=\"document.title='clicked'\">b</button>"));
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QVERIFY(f.load(m_server.url(QStringLiteral("/choose"))));
        xserver::XServer x;
        QVERIFY(x.isOpen());
        // Taken once, as the window does not move between the pages; the offsets below are counted
        // from the view's top left corner.
        const QPoint origin = f.view->widget()->mapToGlobal(QPoint(0, 0));
        const GdkWindowTypeHint kind = list ? GDK_WINDOW_TYPE_HINT_COMBO : GDK_WINDOW_TYPE_HINT_TOOLTIP;
        if (list) {
            x.click(origin + QPoint(120, 40));
        } else {
            // GTK shows a tooltip once the pointer rests after moving.
            x.moveTo(origin + QPoint(110, 135));
            x.moveTo(origin + QPoint(120, 140));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shownPopups(kind), 1, loadTimeout);

        QVERIFY(f.load(m_server.url(QStringLiteral("/next"))));
        QTRY_COMPARE(shownPopups(kind), 0);
        x.click(origin + QPoint(120, 100));
        QTRY_COMPARE_WITH_TIMEOUT(f.view->title(), QStringLiteral("clicked"), loadTimeout);
    }

    void tabStaysOutOfThePane()
    {
        Fixture f;
        auto *second = new QLineEdit(&f.window);
        f.window.layout()->addWidget(second);
        f.window.activateWindow();
        // A focus widget exists only in the active window, so without this wait the focus checks
        // below would depend on timing.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.edit->setFocus();
        QTest::keyClick(f.edit, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), second);
        // From the last field the focus goes round to the first. The view's widget is passed over
        // in either step, though it sits between the two fields.
        QTest::keyClick(second, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.edit);
    }

    void cookiesKeptOnlyByThePersistentProfile_data()
    {
        QTest::addColumn<bool>("persistent");
        QTest::newRow("persistent") << true;
        QTest::newRow("private") << false;
    }
    void cookiesKeptOnlyByThePersistentProfile()
    {
        QFETCH(bool, persistent);
        // Each row has a name of its own. The persistent row runs first and leaves its cookie in
        // the home, and with a common name the private row's search would find that one.
        const QByteArray name = "torvelle_cookie_" + QByteArray(persistent ? "kept" : "private");
        httptest::Response setting;
        setting.body = page("set");
        // Max-Age matters: a cookie without a lifetime lasts only for the session and would not be
        // written by a profile that keeps cookies.
        setting.headers.append({"Set-Cookie", name + "=1; Max-Age=3600; Path=/"});
        m_server.serve(QStringLiteral("/set"), setting);
        m_server.serveHtml(QStringLiteral("/back"), page("back"));
        Fixture f(persistent ? browser::engine::Profile::persistent() : nullptr);
        QVERIFY(f.load(m_server.url(QStringLiteral("/set"))));
        QVERIFY(f.load(m_server.url(QStringLiteral("/back"))));
        QByteArray sent;
        for (const auto &header : m_server.requests().last().headers) {
            // HTTP header names do not depend on case. The last request is the one for /back, and
            // its header shows that both profiles send the cookie back while they live.
            if (header.first.compare("cookie", Qt::CaseInsensitive) == 0)
                sent = header.second;
        }
        QVERIFY2(sent.contains(name), sent.constData());

        // Searches the contents of the files under the home, hidden ones included, as the engine
        // chooses where it stores cookies. Files of 16 MiB and more are passed over.
        auto written = [this, &name] {
            QDirIterator it(m_home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.size() < 16 * 1024 * 1024 && file.open(QIODevice::ReadOnly)
                    && file.readAll().contains(name))
                    return true;
            }
            return false;
        };
        if (persistent)
            QTRY_VERIFY_WITH_TIMEOUT(written(), loadTimeout);
        else
            QVERIFY(!written());
    }

    void downloadsWriteNothing_data()
    {
        QTest::addColumn<bool>("byLink");
        QTest::newRow("address") << false;
        QTest::newRow("download link") << true;
    }
    void downloadsWriteNothing()
    {
        QFETCH(bool, byLink);
        // The time in the payload makes it differ between runs and rows, so a match can only come
        // from this row's download.
        const QByteArray payload = "torvelle-download-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        m_server.serve(QStringLiteral("/file.bin"), httptest::download(payload, QStringLiteral("kept.bin")));
        m_server.serveHtml(QStringLiteral("/links"),
                           page("links", "<a id='link' href='/file.bin' download>file</a>"));
        m_server.serveHtml(QStringLiteral("/after"), page("after"));
        // The profile that keeps things on disk, where a download would go too.
        Fixture f(browser::engine::Profile::persistent());
        if (byLink) {
            QVERIFY(f.load(m_server.url(QStringLiteral("/links"))));
            // A click on a download link need not end as a load of the view, so no finish is
            // waited for; the request count below shows that the file was asked for.
            f.script(QStringLiteral("document.getElementById('link').click()"));
        } else {
            // It ends as a load that showed nothing.
            QVERIFY(!f.load(m_server.url(QStringLiteral("/file.bin"))));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/file.bin")), 1, loadTimeout);
        // Loading another page gives a download that was let through time to write something, and
        // shows that the view still works after the attempt.
        QVERIFY(f.load(m_server.url(QStringLiteral("/after"))));
        QCOMPARE(f.view->url(), m_server.url(QStringLiteral("/after")));

        // Shows that the engine really keeps its data inside this home. Were it elsewhere, the
        // search below would find nothing whatever had been written.
        QVERIFY(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                          + QStringLiteral("/webkit")).isDir());
        // The home holds the temporary folder too (main), so this looks at nothing but ours.
        QVERIFY(QDir::tempPath().startsWith(m_home + u'/'));
        QDirIterator it(m_home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // A download might be stored under its own name or a temporary one, so both the path,
            // for "kept", and the contents, for the payload, are looked at. The payload is a few
            // dozen bytes, far below the size limit.
            QVERIFY2(!path.contains(QLatin1String("kept")), qPrintable(path));
            QFile file(path);
            if (file.size() < 1024 * 1024 && file.open(QIODevice::ReadOnly))
                QVERIFY2(!file.readAll().contains(payload), qPrintable(path));
        }
    }

private:
    httptest::HttpServer m_server;
    QString m_home;
};

int main(int argc, char **argv)
{
    // Everything the engine might write goes to a home of the test's own, its temporary
    // files too: what a test looks through is that folder, not the machine's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char *variable :
         {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
        const QString path = home.path() + u'/' + QLatin1String(variable);
        if (!QDir().mkpath(path))
            return 1;
        // Set before the engine is prepared and the application made, since libraries may read
        // these variables once and keep the answer. Each variable gets a folder named after it,
        // such as TMPDIR inside the home.
        qputenv(variable, QFile::encodeName(path));
    }
    // The two steps go around the application: prepare() before it exists, start() once it does.
    browser::engine::prepare();
    QApplication app(argc, argv);
    // The name becomes part of AppDataLocation, under which the download test looks for the
    // engine's folder, so it is set before the engine starts.
    QApplication::setApplicationName(QStringLiteral("tst_webkit_view"));
    // An empty text means that the engine has started; otherwise it is the reason, and the run
    // ends with a failure before any test.
    if (const QString why = browser::engine::start(); !why.isEmpty()) {
        qCritical("%s", qPrintable(why));
        return 1;
    }
    TestWebKitView test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webkit_view.moc"
