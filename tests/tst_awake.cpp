// The real executable on a wall: with --start it asks the desktop to keep the screen on while a
// slot runs and lets go when none runs and at its end, and it hides the pointer that stays
// still over its window; a plain start does neither. The desktop is a stand-in on a private
// session bus (or only the X server), and the cursor is read from the X server.
#include "apprun.h"
#include "httpserver.h"
#include "privatebus.h"
#include "testfiles.h"
#include "xserver.h"

#include "app/layout.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xfixes.h>

#include <csignal>
#include <memory>

using xserver::XServer;

namespace {

constexpr int endTimeoutMs = 20000;

// What org.freedesktop.ScreenSaver was asked.
class ScreenSaverStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> given;
    QList<uint> released;
public Q_SLOTS:
    uint Inhibit(const QString &, const QString &)
    {
        given << uint(41 + given.size());
        return given.last();
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

// One inhibition of the portal; it ends when its request is closed.
class PortalRequest : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    explicit PortalRequest(QList<QString> *closed, const QString &path, QObject *parent)
        : QObject(parent), m_closed(closed), m_path(path) { }
public Q_SLOTS:
    void Close() { *m_closed << m_path; }

private:
    QList<QString> *m_closed;
    QString m_path;
};

// What the desktop portal's Inhibit was asked.
class PortalStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    explicit PortalStandIn(const QDBusConnection &bus) : m_bus(bus) { }
    QList<QString> given;
    QList<uint> flags;
    QList<QString> released;
public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString &, uint what, const QVariantMap &)
    {
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t%1")
                                     .arg(given.size());
        m_bus.registerObject(path, new PortalRequest(&released, path, this),
                             QDBusConnection::ExportAllSlots);
        given << path;
        flags << what;
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

// The X server's own screen saver settings and its cursor, on a connection of the test's.
class XSettings
{
public:
    XSettings() : m_connection(xcb_connect(nullptr, nullptr))
    {
        std::free(xcb_xfixes_query_version_reply(
                m_connection, xcb_xfixes_query_version(m_connection, 4, 0), nullptr));
    }
    ~XSettings() { xcb_disconnect(m_connection); }

    int saverTimeout()
    {
        xcb_get_screen_saver_reply_t *reply = xcb_get_screen_saver_reply(
                m_connection, xcb_get_screen_saver(m_connection), nullptr);
        const int timeout = reply ? reply->timeout : -1;
        std::free(reply);
        return timeout;
    }
    void setSaverTimeout(int seconds)
    {
        xcb_set_screen_saver(m_connection, int16_t(seconds), 600, XCB_BLANKING_DEFAULT,
                             XCB_EXPOSURES_DEFAULT);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    // The picture of the cursor the pointer shows now, as the server draws it.
    QImage cursor()
    {
        xcb_xfixes_get_cursor_image_reply_t *image = xcb_xfixes_get_cursor_image_reply(
                m_connection, xcb_xfixes_get_cursor_image(m_connection), nullptr);
        if (!image)
            return {};
        QImage picture(image->width, image->height, QImage::Format_ARGB32);
        const uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(image);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x)
                picture.setPixel(x, y, pixels[y * image->width + x]);
        }
        std::free(image);
        return picture;
    }
    // Its size, whether it shows, and its name (cursors of a theme have one).
    QString cursorDescription()
    {
        const QImage picture = cursor();
        xcb_xfixes_get_cursor_image_and_name_reply_t *named = xcb_xfixes_get_cursor_image_and_name_reply(
                m_connection, xcb_xfixes_get_cursor_image_and_name(m_connection), nullptr);
        const QString name = named ? QString::fromLatin1(
                                             xcb_xfixes_get_cursor_image_and_name_name(named),
                                             xcb_xfixes_get_cursor_image_and_name_name_length(named))
                                   : QStringLiteral("?");
        std::free(named);
        return QStringLiteral("%1x%2 %3 named '%4'")
            .arg(picture.width())
            .arg(picture.height())
            .arg(cursorVisible().value_or(false) ? QStringLiteral("shown") : QStringLiteral("hidden"), name);
    }
    // Whether it has any pixel that is not transparent (nullopt: it could not be read).
    std::optional<bool> cursorVisible() { return shows(cursor()); }
    static std::optional<bool> shows(const QImage &picture)
    {
        if (picture.isNull())
            return std::nullopt;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (qAlpha(picture.pixel(x, y)) != 0)
                    return true;
            }
        }
        return false;
    }

private:
    xcb_connection_t *m_connection;
};

// A folder with the executable and slot 1 (upper page) and slot 5 (lower page) filled in.
struct Folder
{
    explicit Folder(const QByteArray &base)
    {
        if (dir.isValid() && AppRun::install(dir.path()))
            ready = testfiles::writeFile(dir.filePath(QStringLiteral("dot.ini")),
                                         "[TXT]\r\n1=" + base + "one\r\n5=" + base
                                                 + "five\r\n[Time]\r\n1=1\r\n5=30\r\n");
    }
    QTemporaryDir dir;
    bool ready = false;
};

QPoint inGroupBox(const char *groupBox, QPoint at)
{
    for (const app::layout::Control &c : app::layout::fixedControls) {
        if (qstrcmp(c.name, groupBox) == 0)
            return c.geometry.topLeft() + at; // the panel holding the group boxes is at 0, 0
    }
    return at;
}

QPoint startStopCentre(int slot)
{
    const app::layout::SlotRow &row = app::layout::slotRows[size_t(slot - 1)];
    return inGroupBox(row.groupBox, QPoint(row.startStop.x + row.startStop.width / 2,
                                           row.startStop.y + app::layout::buttonHeight / 2));
}

QPoint addressCentre(int slot)
{
    const app::layout::SlotRow &row = app::layout::slotRows[size_t(slot - 1)];
    return inGroupBox(row.groupBox, QPoint(row.address.x + row.address.width / 2,
                                           row.address.y + app::layout::fieldHeight / 2));
}

QPoint upperPageCentre()
{
    for (const app::layout::Control &c : app::layout::fixedControls) {
        if (qstrcmp(c.name, "WebBrowser1") == 0)
            return c.geometry.center();
    }
    return {};
}

// The run on this session bus; waits for its window.
bool startOn(AppRun &run, XServer &x, const QString &busAddress, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    run.process().setProcessEnvironment(environment);
    return run.start(arguments) && run.waitUntilUp(x);
}

// Ended by SIGTERM, the events of this process going on meanwhile (the stand-ins answer).
bool endsWithStatusZero(AppRun &run)
{
    if (::kill(pid_t(run.pid()), SIGTERM) != 0)
        return false;
    return QTest::qWaitFor([&] { return !run.isRunning(); }, endTimeoutMs)
        && run.process().exitStatus() == QProcess::NormalExit && run.process().exitCode() == 0;
}

} // namespace

class AwakeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void theScreenStaysOnWhileASlotRuns_data();
    void theScreenStaysOnWhileASlotRuns();
    void aPlainStartAsksNothing();
    void theStillPointerHides_data();
    void theStillPointerHides();

private:
    httptest::HttpServer m_server;
    int m_saverTimeout = -1;
};

void AwakeTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    // Slot 1's page has a cursor of its own, which must come back with the pointer.
    m_server.serveHtml(QStringLiteral("/one"), "<title>one</title><body style='margin:0;"
                                               "height:100vh;cursor:crosshair'>");
    m_server.serveHtml(QStringLiteral("/five"), "<title>five</title><p>five</p>");
    m_saverTimeout = XSettings().saverTimeout();
    QVERIFY(m_saverTimeout >= 0);
}

void AwakeTest::cleanup()
{
    XSettings().setSaverTimeout(m_saverTimeout);
}

void AwakeTest::theScreenStaysOnWhileASlotRuns_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::newRow("screen saver service") << QStringLiteral("screensaver");
    QTest::newRow("desktop portal") << QStringLiteral("portal");
    QTest::newRow("X server alone") << QStringLiteral("x");
}

void AwakeTest::theScreenStaysOnWhileASlotRuns()
{
    QFETCH(QString, desktop);
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());
    QDBusConnection connection = bus.connection();
    QVERIFY(connection.isConnected());
    ScreenSaverStandIn screenSaver;
    PortalStandIn portal(connection);
    if (desktop == u"screensaver") {
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          &screenSaver, QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    } else if (desktop == u"portal") {
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                          &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    XSettings settings;
    settings.setSaverTimeout(600);
    // Held: asked once however many slots run; released: each hold let go, nothing more.
    auto holds = [&] {
        if (desktop == u"screensaver")
            return screenSaver.given.size();
        if (desktop == u"portal")
            return portal.given.size();
        return qsizetype(settings.saverTimeout() == 0 ? 1 : 0);
    };
    auto held = [&](qsizetype times) {
        if (desktop == u"screensaver")
            return screenSaver.given.size() == times && screenSaver.released.size() == times - 1;
        if (desktop == u"portal")
            return portal.given.size() == times && portal.released.size() == times - 1
                && portal.flags.value(times - 1) == 8; // idle: no blanking, no lock
        return settings.saverTimeout() == 0;
    };
    auto released = [&](qsizetype times) {
        if (desktop == u"screensaver")
            return screenSaver.given.size() == times && screenSaver.released == screenSaver.given;
        if (desktop == u"portal")
            return portal.given.size() == times && portal.released == portal.given;
        return settings.saverTimeout() == 600;
    };

    m_server.clearRequests();
    Folder folder(m_server.url().toString().toLatin1());
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(startOn(run, x, bus.address(), {QStringLiteral("--start")}));
    const QPoint origin = x.originOf(x.windowOf(run.pid())).value_or(QPoint());
    QTRY_VERIFY_WITH_TIMEOUT(held(1), 10000);

    // Slot 5 still runs: the screen stays on.
    x.click(origin + startStopCentre(1));
    QTest::qWait(1500);
    QVERIFY(held(1));
    // None runs: let go.
    x.click(origin + startStopCentre(5));
    QTRY_VERIFY_WITH_TIMEOUT(released(1), 10000);
    QTest::qWait(1000);
    QCOMPARE(holds(), desktop == u"x" ? 0 : 1);
    // Started again, held again, and let go at the end.
    x.click(origin + startStopCentre(1));
    QTRY_VERIFY_WITH_TIMEOUT(held(desktop == u"x" ? 1 : 2), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/one")) >= 1, 10000);
    QVERIFY(endsWithStatusZero(run));
    QTRY_VERIFY_WITH_TIMEOUT(released(desktop == u"x" ? 1 : 2), 5000);
    QCOMPARE(run.logLines(), QStringList());
}

void AwakeTest::aPlainStartAsksNothing()
{
    // A desk still locks while a person has slots running.
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());
    QDBusConnection connection = bus.connection();
    ScreenSaverStandIn screenSaver;
    QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    XSettings settings;
    settings.setSaverTimeout(600);

    m_server.clearRequests();
    Folder folder(m_server.url().toString().toLatin1());
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(startOn(run, x, bus.address(), {}));
    const QPoint origin = x.originOf(x.windowOf(run.pid())).value_or(QPoint());
    x.click(origin + startStopCentre(1));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/one")) >= 2, 10000);
    QCOMPARE(screenSaver.given, QList<uint>());
    QCOMPARE(settings.saverTimeout(), 600);
    QVERIFY(endsWithStatusZero(run));
    QTest::qWait(500);
    QCOMPARE(screenSaver.given, QList<uint>());
    QCOMPARE(screenSaver.released, QList<uint>());
}

void AwakeTest::theStillPointerHides_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QPoint>("over");
    QTest::addColumn<bool>("hides");
    // The upper page is the engine's (for WebKitGTK an X window of GTK's), a field is Qt's.
    QTest::newRow("--start, over a page") << QStringList{"--start"} << upperPageCentre() << true;
    QTest::newRow("--start, over a field") << QStringList{"--start"} << addressCentre(2) << true;
    QTest::newRow("a plain start") << QStringList{} << upperPageCentre() << false;
}

void AwakeTest::theStillPointerHides()
{
    QFETCH(QStringList, arguments);
    QFETCH(QPoint, over);
    QFETCH(bool, hides);
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());
    m_server.clearRequests();
    Folder folder(m_server.url().toString().toLatin1());
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    XSettings settings;
    AppRun run(folder.dir.path());
    QVERIFY(startOn(run, x, bus.address(), arguments));
    const QPoint origin = x.originOf(x.windowOf(run.pid())).value_or(QPoint());
    x.moveTo(origin + over);
    // Slot 1's page is shown under the pointer (it is asked for again a second after it was
    // first shown), and a move lets the engine show its cursor: WebKitGTK sets a page's
    // cursor only at a move once the page is laid out.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/one")) >= 2 || !hides, 10000);
    x.moveTo(origin + over + QPoint(1, 1));
    QTest::qWait(2500);
    QCOMPARE(settings.cursorVisible(), std::optional<bool>(true));
    if (!hides) {
        QTest::qWait(5000);
        QCOMPARE(settings.cursorVisible(), std::optional<bool>(true));
        QVERIFY(endsWithStatusZero(run));
        return;
    }
    // The last cursor shown before it hides is the one to come back: on a busy machine the
    // page may set its own only a while after its load.
    QImage shape;
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage now = settings.cursor();
                const std::optional<bool> shown = XSettings::shows(now);
                if (shown == true)
                    shape = now;
                return shown == false;
            }(),
            10000);
    // Reloads of the page under it (once a second), each of which sets the page's cursor
    // again, leave it hidden.
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        QCOMPARE(settings.cursorVisible(), std::optional<bool>(false));
    }
    // A move brings it back at once, as it was (the page's own, the field's I-beam), and
    // stillness hides it again.
    x.moveTo(origin + over + QPoint(3, 2));
    QTRY_COMPARE_WITH_TIMEOUT(settings.cursorVisible(), std::optional<bool>(true), 2000);
    if (!QTest::qWaitFor([&] { return settings.cursor() == shape; }, 2000)) {
        // Rare, and not understood yet: what the server shows then, a while later and after
        // one more move goes into the failure.
        const QString now = settings.cursorDescription();
        QTest::qWait(3000);
        const QString later = settings.cursorDescription();
        x.moveTo(origin + over + QPoint(5, 5));
        QTest::qWait(1000);
        QFAIL(qPrintable(QStringLiteral("the cursor is %1, not the page's %2x%3; 3 s later %4; "
                                        "after another move %5")
                                 .arg(now).arg(shape.width()).arg(shape.height())
                                 .arg(later, settings.cursorDescription())));
    }
    QTRY_COMPARE_WITH_TIMEOUT(settings.cursorVisible(), std::optional<bool>(false), 10000);
    x.moveTo(origin + over);
    QTRY_COMPARE_WITH_TIMEOUT(settings.cursorVisible(), std::optional<bool>(true), 2000);
    QVERIFY(endsWithStatusZero(run));
    QCOMPARE(run.logLines(), QStringList());
}

QTEST_GUILESS_MAIN(AwakeTest)
#include "tst_awake.moc"
