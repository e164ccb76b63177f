// Which platform the window asks Qt for, by environment: X11 wherever an X server is
// reachable (also inside a Wayland session), Wayland alone only where there is none, and a
// one-line refusal instead of Qt's abort where nothing can show the window.
#include "app/platformchoice.h"

#include <QTest>

using Variables = QList<std::pair<QString, QString>>;
Q_DECLARE_METATYPE(Variables)

class TestPlatformChoice : public QObject
{
    Q_OBJECT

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
        QTest::newRow("Xwayland, no Wayland plugin")
            << Variables{{x, ":0"}, {w, "wayland-0"}} << false << "xcb" << false;
        QTest::newRow("Wayland alone") << Variables{{w, "wayland-0"}} << true << "wayland"
                                       << false;
        QTest::newRow("empty DISPLAY is none")
            << Variables{{x, ""}, {w, "wayland-0"}} << true << "wayland" << false;
        // Qt would abort with status 134.
        QTest::newRow("Wayland alone, no Wayland plugin") << Variables{{w, "wayland-0"}} << false
                                                          << "" << true;
        QTest::newRow("no display at all") << Variables{} << true << "" << true;
        QTest::newRow("user chose Wayland")
            << Variables{{qpa, "wayland"}, {x, ":0"}, {w, "wayland-0"}} << true << "" << false;
        QTest::newRow("user chose offscreen, no display")
            << Variables{{qpa, "offscreen"}} << false << "" << false;
        QTest::newRow("user chose a list") << Variables{{qpa, "wayland;xcb"}, {x, ":0"}} << true
                                           << "" << false;
        QTest::newRow("empty choice is none") << Variables{{qpa, ""}, {x, ":1"}} << true << "xcb"
                                              << false;
    }

    void choice()
    {
        QFETCH(Variables, variables);
        QFETCH(bool, waylandPlugin);
        QFETCH(QString, platform);
        QFETCH(bool, refused);
        QProcessEnvironment environment;
        for (const auto &[name, value] : variables)
            environment.insert(name, value);
        const app::PlatformChoice choice = app::choosePlatform(environment, waylandPlugin);
        QCOMPARE(choice.platform, platform);
        QCOMPARE(!choice.refusal.isEmpty(), refused);
    }

    void waylandAloneCannotPlaceOrFade_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("full");
        QTest::newRow("xcb") << "xcb" << true;
        QTest::newRow("offscreen") << "offscreen" << true;
        QTest::newRow("wayland") << "wayland" << false;
        QTest::newRow("wayland-egl") << "wayland-egl" << false;
    }

    void waylandAloneCannotPlaceOrFade()
    {
        QFETCH(QString, platform);
        QFETCH(bool, full);
        QCOMPARE(app::platformPlacesWindows(platform), full);
        QCOMPARE(app::platformFadesWindows(platform), full);
        QCOMPARE(app::platformShortfall(platform).isEmpty(), full);
    }
};

QTEST_MAIN(TestPlatformChoice)
#include "tst_platformchoice.moc"
