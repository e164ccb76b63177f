// The package as users run it: its usr/bin/torvelle, unpacked from the built .deb, started as
// an unprivileged user with the browser sandbox on. Input comes through the X server (XTest),
// as a user's does: type two addresses, load them, right and left clicks on a page, close.
#include "httpserver.h"
#include "testpages.h"
#include "proctree.h"

#include "app/layout.h"
#include "settings/profilefile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int loadTimeoutMs = 20000;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> own(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// One connection to the test's X server: finds a process's window and sends input as the
// keyboard and mouse would.
class XServer
{
public:
    XServer()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_pidAtom = atom("_NET_WM_PID");
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        m_minKeycode = setup->min_keycode;
        m_keymap = own(xcb_get_keyboard_mapping_reply(
            m_connection,
            xcb_get_keyboard_mapping(m_connection, setup->min_keycode,
                                     uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr));
    }
    ~XServer() { xcb_disconnect(m_connection); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool isOpen() const { return !xcb_connection_has_error(m_connection) && m_keymap; }

    xcb_atom_t atom(const char *name)
    {
        auto reply = own(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The last viewable top-level window that carries the process's id.
    xcb_window_t windowOf(qint64 pid)
    {
        auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root),
                                             nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        xcb_window_t found = XCB_WINDOW_NONE;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto attributes = own(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE
                || attributes->override_redirect)
                continue;
            auto property = own(xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, children[i], m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr));
            if (property && xcb_get_property_value_length(property.get()) == 4
                && *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) == pid)
                found = children[i];
        }
        return found;
    }

    // Where the window's client area starts on the screen.
    std::optional<QPoint> originOf(xcb_window_t window)
    {
        auto reply = own(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
        if (!reply)
            return std::nullopt;
        return QPoint(reply->dst_x, reply->dst_y);
    }

    void click(QPoint at, uint8_t button = 1)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                            int16_t(at.x()), int16_t(at.y()), 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, m_root, 0,
                            0, 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, m_root,
                            0, 0, 0);
        sync();
    }

    // Types plain ASCII through the keyboard map; false for a character it does not have.
    bool type(const QByteArray &text)
    {
        const std::optional<Key> shift = keyFor(0xffe1); // Shift_L
        for (const char c : text) {
            const std::optional<Key> key = keyFor(xcb_keysym_t(uchar(c)));
            if (!key || (key->shifted && !shift))
                return false;
            if (key->shifted)
                fakeKey(XCB_KEY_PRESS, shift->code);
            fakeKey(XCB_KEY_PRESS, key->code);
            fakeKey(XCB_KEY_RELEASE, key->code);
            if (key->shifted)
                fakeKey(XCB_KEY_RELEASE, shift->code);
        }
        sync();
        return true;
    }

    // The fade-in has ended, and input is taken, once the window's opacity is full.
    bool isOpaque(xcb_window_t window)
    {
        auto property = own(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_WINDOW_OPACITY"),
                             XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        return property && xcb_get_property_value_length(property.get()) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) == 0xffffffffu;
    }

    // Keys go where the server's input focus is when they are typed.
    bool hasFocus(xcb_window_t window)
    {
        auto reply = own(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                                   nullptr));
        return reply && reply->focus == window;
    }

    void closeWindow(xcb_window_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        sync();
    }

private:
    struct Key
    {
        xcb_keycode_t code;
        bool shifted;
    };

    std::optional<Key> keyFor(xcb_keysym_t symbol) const
    {
        const int perCode = m_keymap->keysyms_per_keycode;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(m_keymap.get());
        const int count = xcb_get_keyboard_mapping_keysyms_length(m_keymap.get());
        for (int i = 0; perCode >= 2 && i + 1 < count; i += perCode) {
            const auto code = xcb_keycode_t(m_minKeycode + i / perCode);
            if (symbols[i] == symbol)
                return Key{code, false};
            if (symbols[i + 1] == symbol)
                return Key{code, true};
        }
        return std::nullopt;
    }

    void fakeKey(uint8_t type, xcb_keycode_t code)
    {
        xcb_test_fake_input(m_connection, type, code, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    }

    // A round trip: the server has handled every request sent before it.
    void sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr));
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_keycode_t m_minKeycode = 0;
    ReplyPtr<xcb_get_keyboard_mapping_reply_t> m_keymap{nullptr, &std::free};
};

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
    const QStringList packages = QDir(QStringLiteral(TORVELLE_BUILD_DIR))
                                     .entryList({QStringLiteral("torvelle_*.deb")}, QDir::Files,
                                                QDir::Time);
    QVERIFY2(!packages.isEmpty(), "no torvelle_*.deb in the build folder: run make package");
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
