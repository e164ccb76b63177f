// The package as users run it: its usr/bin/torvelle, unpacked from the built .deb, started as
// an unprivileged user with the browser sandbox on (TORVELLE_PACKAGE names another engine's
// package). Input comes through the X server (XTest), as a user's does: type two addresses,
// load them, right and left clicks on a page, close.
#include "httpserver.h"
#include "testpages.h"
#include "proctree.h"
#include "xserver.h"

#include "app/layout.h"
#include "settings/profilefile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using namespace std::chrono_literals;

using xserver::XServer;

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int loadTimeoutMs = 20000;

// Centre of a control of the window, from the layout the window is built from.
QPoint centreOf(const char *name)
{
    for (const app::layout::Control &c : app::layout::fixedControls) {
        if (qstrcmp(c.name, name) == 0)
            return c.geometry.center();
    }
    return {};
}

QPoint slotCentre(int slot, bool refreshButton)
{
    const app::layout::SlotRow &row = app::layout::slotRows[size_t(slot - 1)];
    QPoint corner;
    for (const app::layout::Control &c : app::layout::fixedControls) {
        if (qstrcmp(c.name, row.groupBox) == 0)
            corner = c.geometry.topLeft();
    }
    const app::layout::Cell &cell = refreshButton ? row.refresh : row.address;
    const int height = refreshButton ? app::layout::buttonHeight : app::layout::fieldHeight;
    return corner + QPoint(cell.x + cell.width / 2, cell.y + height / 2);
}

// "Seccomp:" of /proc/PID/status: 2 means a filter is in place.
int seccompMode(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Seccomp:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

QByteArray reportingPage(const QString &name, const QByteArray &body)
{
    // Each page says when it has loaded; the first one also reports its mouse input.
    return testpages::withBody(name, body + R"(<script>
const report = (what) => fetch('/report/' + what, {cache: 'no-store'});
for (const type of ['mousedown', 'mouseup', 'auxclick', 'contextmenu'])
    window.addEventListener(type, (e) => report(type + '-' + e.button), true);
report('loaded-)" + name.toLatin1() + R"(');
</script>)");
}

} // namespace

class InstalledUserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void runsAsAnUnprivilegedUserWithTheSandboxOn();

private:
    // The command that runs `program` as the unprivileged user.
    QStringList asUser(const QString &program) const;

    bool m_root = geteuid() == 0;
    QTemporaryDir m_scratch;
    QString m_executable;
    QString m_home;
};

QStringList InstalledUserTest::asUser(const QString &program) const
{
    if (!m_root)
        return {program};
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
            QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
            QStringLiteral("--"), program};
}

void InstalledUserTest::initTestCase()
{
    // The app as built, or the package of another engine (TORVELLE_PACKAGE=torvelle-webengine).
    const QString name = qEnvironmentVariable("TORVELLE_PACKAGE", QStringLiteral("torvelle"));
    const QStringList packages = QDir(QStringLiteral(TORVELLE_BUILD_DIR))
                                     .entryList({name + QStringLiteral("_*.deb")}, QDir::Files,
                                                QDir::Time);
    QVERIFY2(!packages.isEmpty(),
             qPrintable(QStringLiteral("no %1_*.deb in the build folder: run scripts/package").arg(name)));
    const QString package = QDir(QStringLiteral(TORVELLE_BUILD_DIR)).filePath(packages.first());

    // The engine's sandbox needs user namespaces the unprivileged user may create.
    QProcess probe;
    const QStringList unshare = asUser(QStringLiteral("unshare"))
        + QStringList{QStringLiteral("--user"), QStringLiteral("--pid"), QStringLiteral("--net"),
                      QStringLiteral("--fork"), QStringLiteral("true")};
    probe.start(unshare.first(), unshare.mid(1));
    QVERIFY(probe.waitForFinished(10000));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(QStringLiteral("the browser sandbox cannot run on this machine: an "
                                       "unprivileged user cannot create user namespaces (%1: %2)")
                            .arg(unshare.join(u' '),
                                 QString::fromLocal8Bit(probe.readAllStandardError().trimmed()))));

    QVERIFY(m_scratch.isValid());
    // mkdtemp makes it 0700: the user must reach the unpacked tree.
    QVERIFY(QFile::setPermissions(m_scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                        | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                        | QFileDevice::ExeGroup));
    const QString root = m_scratch.filePath(QStringLiteral("root"));
    QCOMPARE(QProcess::execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package, root}), 0);
    m_executable = root + QStringLiteral("/usr/bin/torvelle");
    QVERIFY(QFileInfo(m_executable).isExecutable());

    m_home = m_scratch.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/runtime")));
    if (m_root) {
        const passwd *nobody = getpwnam("nobody");
        QVERIFY(nobody);
        for (const QString &folder : {m_home, m_home + QStringLiteral("/runtime")})
            QCOMPARE(chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    QVERIFY(QFile::setPermissions(m_home + QStringLiteral("/runtime"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void InstalledUserTest::runsAsAnUnprivilegedUserWithTheSandboxOn()
{
    httptest::HttpServer server;
    QVERIFY(server.isListening());
    server.serveHtml(QStringLiteral("/upper"),
                     reportingPage(QStringLiteral("upper"),
                                   "<div style=\"position: fixed; inset: 0; background: #eef\"></div>"));
    server.serveHtml(QStringLiteral("/lower"),
                     reportingPage(QStringLiteral("lower"), "<h1>Status</h1><p>All fine.</p>"));
    const auto reported = [&server](const QString &what) {
        return server.requestCount(QStringLiteral("/report/") + what) > 0;
    };

    XServer display;
    QVERIFY2(display.isOpen(), "no X display (run under scripts/with-display)");

    // The environment a desktop session gives, with the sandbox left as it comes.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), m_home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                       QStringLiteral("--disable-background-networking --disable-component-update "
                                      "--disable-sync --no-first-run"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setWorkingDirectory(m_home);
    const QStringList command = asUser(m_executable);
    app.start(command.first(), command.mid(1));
    QVERIFY(app.waitForStarted());
    const auto cleanup = qScopeGuard([&app] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    });

    // The first start makes the per-user folder and writes the file there.
    const QString settingsFile = m_home + QStringLiteral("/.config/torvelle/dot.ini");
    xcb_window_t window = XCB_WINDOW_NONE;
    QVERIFY2(QTest::qWaitFor([&] {
                 window = display.windowOf(app.processId());
                 return window != XCB_WINDOW_NONE || app.state() == QProcess::NotRunning;
             }, startTimeoutMs) && window != XCB_WINDOW_NONE,
             app.readAllStandardError().right(2000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(settingsFile).isFile(), startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(display.isOpaque(window), startTimeoutMs);
    const std::optional<QPoint> origin = display.originOf(window);
    QVERIFY(origin);

    // Type each slot's address and load it with its Refresh button.
    const QByteArray upper = server.hostAndPort().toLatin1() + "/upper";
    const QByteArray lower = server.hostAndPort().toLatin1() + "/lower";
    for (const auto &[slot, address, page] : {std::tuple{1, upper, "upper"}, {5, lower, "lower"}}) {
        display.click(*origin + slotCentre(slot, false));
        // Without a window manager the window takes the focus itself when clicked.
        QTRY_VERIFY(display.hasFocus(window));
        QVERIFY(display.type(address));
        display.click(*origin + slotCentre(slot, true));
        QTRY_VERIFY_WITH_TIMEOUT(reported(QStringLiteral("loaded-") + page), loadTimeoutMs);
    }

    // A right click on the upper page is swallowed; the left click after it arrives. The
    // engine takes input only once it has drawn the page: left clicks until one is seen.
    const QPoint upperPane = *origin + centreOf("WebBrowser1");
    const auto leftClicks = [&server] {
        return server.requestCount(QStringLiteral("/report/mouseup-0"));
    };
    QVERIFY(QTest::qWaitFor([&] {
        display.click(upperPane, 1);
        return QTest::qWaitFor([&] { return leftClicks() > 0; }, 1000);
    }, loadTimeoutMs));
    const int seen = leftClicks();
    display.click(upperPane + QPoint(20, 20), 3);
    display.click(upperPane - QPoint(20, 20), 1);
    QTRY_VERIFY_WITH_TIMEOUT(leftClicks() > seen, loadTimeoutMs);
    const auto anyRight = [&] {
        return reported(QStringLiteral("mousedown-2")) || reported(QStringLiteral("mouseup-2"))
            || reported(QStringLiteral("auxclick-2")) || reported(QStringLiteral("contextmenu-2"));
    };
    QVERIFY(!QTest::qWaitFor(anyRight, 500));

    // The pages really run sandboxed: no helper runs with the sandbox off, and the page
    // processes sit in a user namespace of their own behind a system call filter.
    const std::vector<proctree::ProcessMemory> tree = proctree::processTree(int(app.processId()));
    const QString ownUserNamespace = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/user"));
    int sandboxed = 0;
    for (const proctree::ProcessMemory &process : tree) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(process.pid));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        QVERIFY(!commandLine.readAll().split('\0').contains("--no-sandbox"));
        const QString userNamespace =
            QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/user").arg(process.pid));
        if (seccompMode(process.pid) == 2 && !userNamespace.isEmpty()
            && userNamespace != ownUserNamespace)
            ++sandboxed;
    }
    QVERIFY2(sandboxed >= 1, qPrintable(QStringLiteral("no sandboxed page process among %1")
                                            .arg(tree.size())));
    const qint64 uniqueKb = proctree::uniqueResidentKb(tree);
    qInfo("memory, whole process tree, both panes loaded: %.1f MiB (each resident page once; "
          "PSS %.1f MiB), %zu processes",
          uniqueKb / 1024.0, proctree::totalPssKb(tree) / 1024.0, tree.size());

    // The close box: fade, save into the per-user file, exit.
    display.closeWindow(window);
    QVERIFY(app.waitForFinished(startTimeoutMs));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const settings::ProfileFile saved(settingsFile);
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("1")), QString::fromLatin1(upper));
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("5")), QString::fromLatin1(lower));
    QVERIFY(!QFileInfo::exists(QFileInfo(m_executable).dir().filePath(QStringLiteral("dot.ini"))));
    const QByteArray errors = app.readAllStandardError();
    QVERIFY2(!errors.contains("torvelle: "), errors.constData());
}

QTEST_GUILESS_MAIN(InstalledUserTest)
#include "tst_installed_user.moc"
