// The real executable against pages that try to leave it: a link or address of another
// program's scheme starts nothing and is named once on stderr, and the native windows inside
// the main window are neither named like it nor closed by a close request sent to them.
#include "apprun.h"
#include "httpserver.h"
#include "testfiles.h"
#include "xserver.h"

#include "app/layout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using xserver::XServer;

namespace {

constexpr int loadTimeoutMs = 30000;
constexpr int endTimeoutMs = 20000;

// What a desktop would start for an address it does not show itself; each records its call.
const char *const handlers[] = {
    "xdg-open", "xdg-email", "gio", "kde-open", "kde-open5", "kde-open6", "gnome-open",
    "exo-open", "x-www-browser", "www-browser", "sensible-browser", "firefox", "chromium",
    "chromium-browser", "google-chrome", "konqueror", "epiphany", "mozilla", "opera",
    "browser", "ktelnetservice5", "ktelnetservice6", "telnet", "ssh", "putty",
};

// One address of another program's scheme at each click on a link filling the page (the
// last opens a window), and a frame of one more scheme. Each click taken is told first, and
// each address set for the next click after it.
const QByteArray linksPage = R"(<!DOCTYPE html>
<html><head><style>html,body{margin:0;height:100%}
a{position:fixed;top:0;left:0;right:0;bottom:0;display:block;background:#0c0}</style></head>
<body><a id="link">link</a><script>
const links = [["mailto:someone@example.invalid", ""], ["tel:+15550100", ""],
               ["ssh://someone@host.invalid", ""], ["apt:hello", ""],
               ["irc://irc.host.invalid/room", ""],
               ["magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", ""],
               ["smb://host.invalid/share", ""], ["webcal://host.invalid/days.ics", "_blank"]];
let next = 0;
const link = document.getElementById("link");
function arm() {
    if (next < links.length) { link.href = links[next][0]; link.target = links[next][1]; }
    else link.removeAttribute("href");
    fetch("/armed");
}
link.addEventListener("click", () => { fetch("/clicked?n=" + next++); setTimeout(arm, 0); });
arm();
const frame = document.createElement("iframe");
frame.src = "sms:+15550100";
document.body.appendChild(frame);
requestAnimationFrame(() => requestAnimationFrame(() => fetch("/drawn")));
</script></body></html>)";

const QStringList linkSchemes = {
    QStringLiteral("mailto"), QStringLiteral("tel"), QStringLiteral("ssh"),
    QStringLiteral("apt"), QStringLiteral("irc"), QStringLiteral("magnet"),
    QStringLiteral("smb"), QStringLiteral("webcal"), QStringLiteral("sms"),
};

QString refusal(const QString &scheme, const QString &origin = {})
{
    return QStringLiteral("torvelle: %1%2: address not opened: Torvelle starts no other program")
        .arg(origin.isEmpty() ? QString() : origin + QStringLiteral(": "), scheme);
}

// Where the layout puts slot n's Refresh button (slots 1 to 4) and the upper page, in the
// window's client area.
QPoint refreshOf(int slot)
{
    const QPoint group = app::layout::fixedControls[6].geometry.topLeft();
    const app::layout::Cell cell = app::layout::slotRows[size_t(slot - 1)].refresh;
    return group + QPoint(cell.x + cell.width / 2, cell.y + app::layout::buttonHeight / 2);
}

QPoint upperPageCentre()
{
    return app::layout::fixedControls[3].geometry.center(); // WebBrowser1
}

// What the run wrote that is neither a "torvelle: " line nor the test run's own sandbox note.
QStringList strayLines(const QString &errors)
{
    QStringList stray;
    for (const QString &line : errors.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("torvelle: "))
            && line != QLatin1String("Sandboxing disabled by user."))
            stray << line;
    }
    return stray;
}

// A folder with the executable, these slot addresses, and programs in the way of every
// handler a desktop would start, each writing its name and arguments to calls.txt.
struct Folder
{
    explicit Folder(const QByteArray &addresses)
    {
        if (!dir.isValid() || !AppRun::install(dir.path()) || !QDir(dir.path()).mkpath(QStringLiteral("bin")))
            return;
        for (const char *handler : handlers) {
            const QString path = dir.filePath(QStringLiteral("bin/") + QLatin1String(handler));
            if (!testfiles::writeFile(path, "#!/bin/sh\necho \"$0 $*\" >> '" + callsPath().toUtf8() + "'\n")
                || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return;
        }
        // The desktop's choice for every scheme of the test, ahead of the machine's.
        QByteArray types;
        QByteArray defaults = "[Default Applications]\n";
        for (const QString &scheme : linkSchemes + QStringList{QStringLiteral("vnc")}) {
            types += "x-scheme-handler/" + scheme.toLatin1() + ';';
            defaults += "x-scheme-handler/" + scheme.toLatin1() + "=torvelle-test-handler.desktop\n";
        }
        if (!QDir(dir.path()).mkpath(QStringLiteral("share/applications"))
            || !testfiles::writeFile(dir.filePath(QStringLiteral("share/applications/torvelle-test-handler.desktop")),
                                     "[Desktop Entry]\nType=Application\nName=handler\nExec="
                                         + dir.filePath(QStringLiteral("bin/xdg-open")).toUtf8()
                                         + " %u\nMimeType=" + types + "\n")
            || !testfiles::writeFile(dir.filePath(QStringLiteral("share/applications/mimeapps.list")), defaults))
            return;
        ready = testfiles::writeFile(dir.filePath(QStringLiteral("dot.ini")),
                                     "[Form]\r\nTop=100\r\nLeft=120\r\nHeight=449\r\nWidth=625\r\n[TXT]\r\n" + addresses
                                         + "[Time]\r\n1=3600\r\n");
    }
    QString callsPath() const { return dir.filePath(QStringLiteral("calls.txt")); }
    QByteArray calls() const
    {
        QFile file(callsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The desktop of the run: only the folder's programs to open anything with.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString bin = dir.filePath(QStringLiteral("bin"));
        environment.insert(QStringLiteral("PATH"),
                           bin + u':' + environment.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")));
        environment.insert(QStringLiteral("BROWSER"), bin + QStringLiteral("/browser"));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                           dir.filePath(QStringLiteral("share")) + u':'
                               + environment.value(QStringLiteral("XDG_DATA_DIRS"),
                                                   QStringLiteral("/usr/local/share:/usr/share")));
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"})
            environment.remove(QLatin1String(name));
        return environment;
    }

    QTemporaryDir dir;
    bool ready = false;
};

// The app's window, once up, and where it is.
struct Shown
{
    xcb_window_t window = 0;
    QPoint origin;
};

// Starts `run` in `folder`'s environment and waits for its window.
std::optional<Shown> startUp(const Folder &folder, AppRun &run, XServer &x)
{
    run.process().setProcessEnvironment(folder.environment());
    if (!run.start() || !run.waitUntilUp(x))
        return std::nullopt;
    const xcb_window_t window = x.windowOf(run.pid());
    const std::optional<QPoint> origin = x.originOf(window);
    if (!origin)
        return std::nullopt;
    return Shown{window, *origin};
}

} // namespace

class AppEscapeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noLinkOrAddressStartsAnotherProgram();
    void innerWindowsAreNotNamedLikeTheWindow();
    void aCloseSentToAnInnerWindowChangesNothing();

private:
    // Clicks slot n's Refresh until the server has `count` requests of `path`.
    bool refreshUntil(XServer &x, QPoint origin, int slot, const QString &path, int count);

    httptest::HttpServer m_server;
};

void AppEscapeTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    m_server.serveHtml(QStringLiteral("/links"), linksPage);
    m_server.serveHtml(QStringLiteral("/plain"),
                       "<!DOCTYPE html><title>plain</title><p>plain</p>"
                       "<script>fetch('/shown')</script>");
    m_server.serveHtml(QStringLiteral("/clicked"), "");
    m_server.serveHtml(QStringLiteral("/drawn"), "");
    m_server.serveHtml(QStringLiteral("/armed"), "");
    m_server.serveHtml(QStringLiteral("/shown"), "");
}

bool AppEscapeTest::refreshUntil(XServer &x, QPoint origin, int slot, const QString &path, int count)
{
    // The window takes clicks only once it has faded in; a busy machine may drop the first.
    for (int tries = 0; tries < 5; ++tries) {
        x.click(origin + refreshOf(slot));
        if (QTest::qWaitFor([&] { return m_server.requestCount(path) >= count; }, loadTimeoutMs / 5))
            return true;
    }
    return false;
}

void AppEscapeTest::noLinkOrAddressStartsAnotherProgram()
{
    // Slot 1 shows the links; slots 2 and 3 are typed addresses of other programs (mailto:
    // told once already by then).
    Folder folder("1=" + m_server.url(QStringLiteral("/links")).toEncoded()
                  + "\r\n2=vnc://typed.host.invalid/\r\n3=mailto:typed@example.invalid\r\n");
    QVERIFY(folder.ready);
    m_server.clearRequests();
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    const std::optional<Shown> shown = startUp(folder, run, x);
    QVERIFY(shown);
    const xcb_window_t window = shown->window;
    const QPoint origin = shown->origin;

    QVERIFY(refreshUntil(x, origin, 1, QStringLiteral("/links"), 1));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/drawn")), 1, loadTimeoutMs);
    // Each link once: clicked again only if the click was not taken. Not before the page has
    // set the link's next address: Qt WebEngine 6.11 refuses a link of another scheme before
    // the page's timer after the click has run, and a click then goes to the last address
    // again (told once already), not to the next one.
    const auto clickPage = [&](int n) {
        if (!QTest::qWaitFor([&] { return m_server.requestCount(QStringLiteral("/armed")) >= n; },
                             loadTimeoutMs))
            return false;
        for (int tries = 0; tries < 3; ++tries) {
            x.click(origin + upperPageCentre());
            if (QTest::qWaitFor([&] { return m_server.requestCount(QStringLiteral("/clicked")) >= n; },
                                3000))
                return true;
        }
        return false;
    };
    const QString site = QStringLiteral("http://") + m_server.hostAndPort();
    for (int n = 1; n <= 8; ++n) {
        QVERIFY2(clickPage(n), qPrintable(QStringLiteral("click %1 not taken; stderr:\n%2").arg(n).arg(run.errors())));
        // Its line before the next click: a link clicked while the last one's navigation is
        // still on its way replaces it, as in a browser.
        const QString told = refusal(linkSchemes.at(n - 1), site);
        (void)QTest::qWaitFor([&] { return run.logLines().contains(told); }, loadTimeoutMs);
    }
    // Slot 2's line tells its click was taken; slot 3's mailto: has been told already.
    const auto vncTold = [&] {
        return run.logLines().contains(refusal(QStringLiteral("vnc")));
    };
    for (int tries = 0; tries < 3 && !vncTold(); ++tries) {
        x.click(origin + refreshOf(2));
        (void)QTest::qWaitFor(vncTold, 3000);
    }
    x.click(origin + refreshOf(3));

    QStringList expected;
    for (const QString &scheme : linkSchemes)
        expected << refusal(scheme, site);
    expected << refusal(QStringLiteral("vnc"));
    // What came is compared below, once the run has ended.
    (void)QTest::qWaitFor([&] { return run.logLines().size() >= expected.size(); }, loadTimeoutMs);
    // The page is still there and takes clicks (its link has no address left now).
    const bool pageStays = clickPage(9);
    QTest::qWait(1000); // a second line of a scheme, or a program, would come by now
    x.closeWindow(window);
    QVERIFY2(run.endsWithStatusZero(endTimeoutMs), qPrintable(run.errors()));

    QCOMPARE(folder.calls(), QByteArray());
    QStringList lines = run.logLines();
    lines.sort();
    expected.sort();
    QVERIFY2(lines == expected, qPrintable(QStringLiteral("lines:\n%1\nexpected:\n%2")
                                               .arg(lines.join(u'\n'), expected.join(u'\n'))));
    QVERIFY(pageStays);
    QCOMPARE(strayLines(run.errors()), QStringList());
}

void AppEscapeTest::innerWindowsAreNotNamedLikeTheWindow()
{
    Folder folder("1=" + m_server.url(QStringLiteral("/plain")).toEncoded() + "\r\n");
    QVERIFY(folder.ready);
    m_server.clearRequests();
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    const std::optional<Shown> shown = startUp(folder, run, x);
    QVERIFY(shown);
    const xcb_window_t window = shown->window;
    const QPoint origin = shown->origin;
    QVERIFY(refreshUntil(x, origin, 1, QStringLiteral("/shown"), 1));

    const QString caption = QString::fromUtf8(app::layout::windowCaption);
    QVERIFY(x.namesOf(window).contains(caption));
    QStringList namedLikeIt;
    for (xcb_window_t inner : x.windowsInside(window)) {
        for (const QString &name : x.namesOf(inner)) {
            if (name.contains(caption, Qt::CaseInsensitive))
                namedLikeIt << QStringLiteral("0x%1 \"%2\"").arg(inner, 0, 16).arg(name);
        }
    }
    QCOMPARE(namedLikeIt, QStringList());
    x.closeWindow(window);
    QVERIFY2(run.endsWithStatusZero(endTimeoutMs), qPrintable(run.errors()));
}

void AppEscapeTest::aCloseSentToAnInnerWindowChangesNothing()
{
    Folder folder("1=" + m_server.url(QStringLiteral("/plain")).toEncoded() + "\r\n");
    QVERIFY(folder.ready);
    m_server.clearRequests();
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    const std::optional<Shown> shown = startUp(folder, run, x);
    QVERIFY(shown);
    const xcb_window_t window = shown->window;
    const QPoint origin = shown->origin;
    QVERIFY(refreshUntil(x, origin, 1, QStringLiteral("/shown"), 1));

    // To each window inside it (the pages' among them), as a script closing windows does.
    const auto viewable = [&] {
        QList<xcb_window_t> windows;
        for (xcb_window_t inner : x.windowsInside(window)) {
            if (x.isViewable(inner))
                windows << inner;
        }
        return windows;
    };
    const QList<xcb_window_t> before = viewable();
    for (xcb_window_t inner : x.windowsInside(window))
        x.closeWindow(inner);
    // The page loads again, and every window shown stays shown (the curtain's may come and
    // go with the load).
    QVERIFY2(refreshUntil(x, origin, 1, QStringLiteral("/shown"), 2), qPrintable(run.errors()));
    const auto gone = [&] {
        QStringList missing;
        const QList<xcb_window_t> now = viewable();
        for (xcb_window_t inner : before) {
            if (!now.contains(inner))
                missing << QStringLiteral("0x%1").arg(inner, 0, 16);
        }
        return missing;
    };
    QTRY_COMPARE_WITH_TIMEOUT(gone(), QStringList(), 5000);
    QCOMPARE(x.windowOf(run.pid()), window);

    x.closeWindow(window);
    QVERIFY2(run.endsWithStatusZero(endTimeoutMs), qPrintable(run.errors()));
    QCOMPARE(run.logLines(), QStringList());
    QCOMPARE(strayLines(run.errors()), QStringList());
}

QTEST_GUILESS_MAIN(AppEscapeTest)
#include "tst_app_escape.moc"
