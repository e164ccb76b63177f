// Which platform the window asks Qt for, by environment: X11 wherever an X server is
// reachable (also inside a Wayland session), Wayland alone only where there is none, and a
// one-line refusal instead of Qt's abort where nothing can show the window.
#include "app/platformchoice.h"
#include "silentdisplay.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <optional>

using Variables = QList<std::pair<QString, QString>>;
// Lets a test column hold the list. The alias also keeps the comma inside the pair out of the
// macro's argument list.
Q_DECLARE_METATYPE(Variables)

class TestPlatformChoice : public QObject
{
    Q_OBJECT

    static bool addKey(const QString &file, const QString &display, const QString &key)
    {
        QProcess xauth;
        xauth.start(QStringLiteral("xauth"), {QStringLiteral("-f"), file, QStringLiteral("add"),
                                              display, QStringLiteral("."), key});
        return xauth.waitForFinished(10000) && xauth.exitStatus() == QProcess::NormalExit
            && xauth.exitCode() == 0;
    }

    // Starts a private Xvfb on a display it picks; empty when Xvfb is not there or says none.
    static QString startXvfb(QProcess &server, const QStringList &options)
    {
        server.start(QStringLiteral("Xvfb"), QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")}
                                                 + options);
        if (!server.waitForStarted(10000))
            return {};
        if (!QTest::qWaitFor([&] { return server.canReadLine(); }, 20000))
            return {};
        return u':' + QString::fromLatin1(server.readLine().trimmed());
    }

    // Ended as a server ends, so it takes its lock file and socket with it.
    static void stopXvfb(QProcess &server)
    {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
    }

    // Whether the root window has the test's mark (nullopt: no connection). A property of
    // the root window outlives the client that set it, but not a reset of the server.
    static std::optional<bool> rootMarked(const QString &display, bool set = false)
    {
        xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        const auto close = qScopeGuard([connection] { xcb_disconnect(connection); });
        if (xcb_connection_has_error(connection))
            return std::nullopt;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const char name[] = "TORVELLE_TEST_MARK";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            return std::nullopt;
        const xcb_atom_t mark = atom->atom;
        free(atom);
        if (set)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, mark, XCB_ATOM_STRING, 8, 1, "x");
        xcb_get_property_reply_t *property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, mark, XCB_ATOM_STRING, 0, 1), nullptr);
        if (!property)
            return std::nullopt;
        const bool marked = property->type == XCB_ATOM_STRING;
        free(property);
        return marked;
    }

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<Variables>("variables");
        QTest::addColumn<bool>("waylandPlugin");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("refused");

        const QString x = QStringLiteral("DISPLAY");
        const QString w = QStringLiteral("WAYLAND_DISPLAY");
        const QString qpa = QStringLiteral("QT_QPA_PLATFORM");
        const QString session = QStringLiteral("XDG_SESSION_TYPE");
        QTest::newRow("X11 desktop") << Variables{{x, ":0"}, {session, "x11"}} << false
                                     << "xcb" << false;
        // GNOME and Plasma: Qt would take Wayland, which cannot place the window.
        QTest::newRow("Wayland desktop with Xwayland")
            << Variables{{x, ":0"}, {w, "wayland-0"}, {session, "wayland"}} << true << "xcb"
            << false;
        // The X server decides here, so a missing Wayland plugin makes no difference.
        QTest::newRow("Xwayland, no Wayland plugin")
            << Variables{{x, ":0"}, {w, "wayland-0"}} << false << "xcb" << false;
        QTest::newRow("Wayland alone") << Variables{{w, "wayland-0"}} << true << "wayland"
                                       << false;
        // A variable that is set but empty counts as unset, so the choice falls to Wayland as in
        // the row before.
        QTest::newRow("empty DISPLAY is none")
            << Variables{{x, ""}, {w, "wayland-0"}} << true << "wayland" << false;
        // Qt would abort with status 134.
        QTest::newRow("Wayland alone, no Wayland plugin") << Variables{{w, "wayland-0"}} << false
                                                          << "" << true;
        QTest::newRow("no display at all") << Variables{} << true << "" << true;
        // An empty platform without a refusal means that nothing is overridden: Qt reads the
        // user's QT_QPA_PLATFORM itself.
        QTest::newRow("user chose Wayland")
            << Variables{{qpa, "wayland"}, {x, ":0"}, {w, "wayland-0"}} << true << "" << false;
        // Offscreen needs no display, so the user's choice has to be looked at before the lack of
        // one leads to a refusal.
        QTest::newRow("user chose offscreen, no display")
            << Variables{{qpa, "offscreen"}} << false << "" << false;
        QTest::newRow("user chose a list") << Variables{{qpa, "wayland;xcb"}, {x, ":0"}} << true
                                           << "" << false;
        // An empty QT_QPA_PLATFORM is no choice, so the displays decide and :1 gives xcb.
        QTest::newRow("empty choice is none") << Variables{{qpa, ""}, {x, ":1"}} << true << "xcb"
                                              << false;
    }

    void choice()
    {
        QFETCH(Variables, variables);
        QFETCH(bool, waylandPlugin);
        QFETCH(QString, platform);
        QFETCH(bool, refused);
        // Starts empty and takes only the row's variables, so the session the test runs in has no
        // influence.
        QProcessEnvironment environment;
        for (const auto &[name, value] : variables)
            environment.insert(name, value);
        const app::PlatformChoice choice = app::choosePlatform(environment, waylandPlugin);
        QCOMPARE(choice.platform, platform);
        // Only whether there is a refusal is checked here; unopenableDisplay compares the wording.
        QCOMPARE(!choice.refusal.isEmpty(), refused);
    }

    // A DISPLAY whose X server cannot be opened: one line naming it and why, instead of Qt's
    // abort; Wayland instead where it runs and the engine can show pages there.
    void unopenableDisplay_data()
    {
        QTest::addColumn<Variables>("variables");
        QTest::addColumn<bool>("engineOnWayland");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("notice");
        const QString x = QStringLiteral("DISPLAY");
        const QString w = QStringLiteral("WAYLAND_DISPLAY");
        const QString qpa = QStringLiteral("QT_QPA_PLATFORM");
        // The part after the colon is the problem text that the test passes to choosePlatform; the
        // two must stay equal.
        const QString line = QStringLiteral("cannot open the X display :123: no X server answers there");
        QTest::newRow("X11 only") << Variables{{x, ":123"}} << true << "" << line << "";
        // The same line moves from the refusal to the notice when Wayland can take over, so a
        // start that succeeds still says why X11 was not used.
        QTest::newRow("Wayland too") << Variables{{x, ":123"}, {w, "wayland-0"}} << true
                                     << "wayland" << "" << line + QStringLiteral("; running on Wayland");
        QTest::newRow("Wayland too, engine on X11 only")
            << Variables{{x, ":123"}, {w, "wayland-0"}} << false << "" << line << "";
        // An explicit xcb is not replaced by Wayland, although Wayland and the engine would both
        // be ready here.
        QTest::newRow("user chose X11") << Variables{{qpa, "xcb"}, {x, ":123"}, {w, "wayland-0"}}
                                        << true << "" << line << "";
    }

    void unopenableDisplay()
    {
        QFETCH(Variables, variables);
        QFETCH(bool, engineOnWayland);
        QFETCH(QString, platform);
        QFETCH(QString, refusal);
        QFETCH(QString, notice);
        QProcessEnvironment environment;
        for (const auto &[name, value] : variables)
            environment.insert(name, value);
        // The display problem is handed in as text, so no X server is contacted. The Wayland
        // plugin is present in all rows, which leaves the variables and the engine to decide.
        const app::PlatformChoice choice = app::choosePlatform(
            environment, true, QStringLiteral("no X server answers there"), engineOnWayland);
        QCOMPARE(choice.platform, platform);
        QCOMPARE(choice.refusal, refusal);
        QCOMPARE(choice.notice, notice);
    }

    // Tried for real: a display with no server, and one whose server wants a key the
    // client does not have (as after sudo, or in an old ssh session).
    void displayProblemIsFound()
    {
        const testsupport::SilentDisplay silent;
        QVERIFY(silent.isValid());
        QCOMPARE(app::x11DisplayProblem(silent.name()), QStringLiteral("no X server answers there"));
        QCOMPARE(app::x11DisplayProblem(QStringLiteral("not a display")),
                 QStringLiteral("it is not a display name"));

        // The server takes every key in its file whatever display it names; the client looks
        // for the display it opens, known only once the server has picked a free one.
        QTemporaryDir dir;
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString serverKeys = dir.filePath(QStringLiteral("server-cookies"));
        if (!addKey(serverKeys, QStringLiteral(":0"), key))
            QSKIP("xauth is not installed");
        QProcess server;
        const QString display = startXvfb(server, {QStringLiteral("-auth"), serverKeys});
        const auto stop = qScopeGuard([&] { stopXvfb(server); });
        if (display.isEmpty())
            QSKIP("Xvfb is not installed");
        const QString clientKeys = dir.filePath(QStringLiteral("client-cookies"));
        QVERIFY(addKey(clientKeys, display, key));

        qputenv("XAUTHORITY", dir.filePath(QStringLiteral("no-cookies")).toLocal8Bit());
        QVERIFY2(app::x11DisplayProblem(display)
                     .startsWith(QLatin1String("the X server refused the connection: ")),
                 qPrintable(app::x11DisplayProblem(display)));
        qputenv("XAUTHORITY", clientKeys.toLocal8Bit());
        QCOMPARE(app::x11DisplayProblem(display), QString());
        qunsetenv("XAUTHORITY");
    }

    // An X server whose last client leaves resets (Xvfb, a server started by xinit) and
    // meanwhile turns connections away: the probe's connection stays open while the probe
    // lives, so the window's own connection is made to a server that has not reset.
    void theProbeKeepsTheServerFromResetting()
    {
        QProcess server;
        const QString display = startXvfb(server, {});
        const auto stop = qScopeGuard([&] { stopXvfb(server); });
        if (display.isEmpty())
            QSKIP("Xvfb is not installed");
        {
            const app::DisplayProbe probe(display);
            QCOMPARE(probe.problem(), QString());
            QCOMPARE(rootMarked(display, true), std::optional<bool>(true));
            // Its setter gone, the mark stays: nothing reset the server.
            QCOMPARE(rootMarked(display), std::optional<bool>(true));
        }
        // Once the probe's connection goes too, the server resets and the mark with it (each
        // look is a connection of its own, whose end resets the server again: it is read once).
        std::optional<bool> marked;
        QVERIFY(QTest::qWaitFor([&] { return (marked = rootMarked(display)) == false; }, 10000));
    }

    void waylandAloneCannotPlaceOrFade_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("full");
        QTest::newRow("xcb") << "xcb" << true;
        QTest::newRow("offscreen") << "offscreen" << true;
        QTest::newRow("wayland") << "wayland" << false;
        // The variant name has to be recognised as well, so comparing with "wayland" alone would
        // not do.
        QTest::newRow("wayland-egl") << "wayland-egl" << false;
    }

    void waylandAloneCannotPlaceOrFade()
    {
        QFETCH(QString, platform);
        QFETCH(bool, full);
        QCOMPARE(app::platformPlacesWindows(platform), full);
        QCOMPARE(app::platformFadesWindows(platform), full);
        // The shortfall text must be empty exactly where the platform can both place and fade
        // windows.
        QCOMPARE(app::platformShortfall(platform).isEmpty(), full);
    }
};

QTEST_MAIN(TestPlatformChoice)
#include "tst_platformchoice.moc"
