/*
 * Keeps the screen on through one of three mechanisms, reached as a small state machine. The
 * mechanism in use, the caller's latest wish and the one request in flight are kept apart, because
 * D-Bus answers arrive later than the calls that caused them. While a request is pending,
 * inhibit() and release() only record the wish; answered() then keeps the grant, gives it back, or
 * turns to the next mechanism after a refusal. The X server way needs no answer and takes effect
 * inside the call.
 */
#include "app/screeninhibitor.h"

#include "common/log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QTimer>

#include <optional>

#ifdef TORVELLE_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

using namespace std::chrono_literals;

namespace app {

namespace {

const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString reason = QStringLiteral("Reloading pages unattended");
// A desktop that does not answer in this time is taken as not there.
constexpr int callTimeoutMs = 2000;

// Only a bus that is there already: with none named, D-Bus would start one of its own.
bool sessionBusNamed()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // A systemd user session has its bus socket here, so the bus counts as present even without
    // the address variable.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

#ifdef TORVELLE_HAVE_XCB
xcb_connection_t *xConnection()
{
    // The interface is null when Qt runs on another platform than xcb, such as Wayland, so callers
    // must expect a null connection.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
#endif

// The X server's own screen saver: off while held, and its idle time (which DPMS counts too)
// reset now and then. What was set before comes back at the release.
class XScreenSaverHold
{
public:
    static bool available()
    {
#ifdef TORVELLE_HAVE_XCB
        return xConnection() != nullptr;
#else
        return false;
#endif
    }

    void hold()
    {
#ifdef TORVELLE_HAVE_XCB
        xcb_connection_t *c = xConnection();
        if (!c)
            return;
        xcb_get_screen_saver_reply_t *was =
                xcb_get_screen_saver_reply(c, xcb_get_screen_saver(c), nullptr);
        if (!was)
            return;
        // Kept for release(). The reply's 16-bit fields are unsigned and the set request takes
        // signed ones, hence the casts; 600 s stays 600.
        m_saved = Saved{int16_t(was->timeout), int16_t(was->interval), was->prefer_blanking,
                        was->allow_exposures};
        std::free(was);
        // A timeout of 0 turns the server's screen saver off; the other three values are passed
        // back as they were.
        xcb_set_screen_saver(c, 0, m_saved->interval, m_saved->preferBlanking,
                             m_saved->allowExposures);
        xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
        xcb_flush(c);
        if (!m_reset) {
            m_reset = std::make_unique<QTimer>();
            m_reset->setInterval(30s);
            // The connection is looked up at each tick instead of captured, so the timer holds no
            // pointer that could go stale.
            QObject::connect(m_reset.get(), &QTimer::timeout, m_reset.get(), [] {
                if (xcb_connection_t *c = xConnection()) {
                    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
                    xcb_flush(c);
                }
            });
        }
        m_reset->start();
#endif
    }

    void release()
    {
#ifdef TORVELLE_HAVE_XCB
        if (m_reset)
            m_reset->stop();
        xcb_connection_t *c = xConnection();
        // Without saved values hold() changed nothing, so there is nothing to put back.
        if (!m_saved || !c)
            return;
        xcb_set_screen_saver(c, m_saved->timeout, m_saved->interval, m_saved->preferBlanking,
                             m_saved->allowExposures);
        // Waiting for any reply makes a round trip: the server handles a client's requests in
        // order, so the restored settings have been processed by then, even if the process ends
        // next.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // delivered
        m_saved.reset();
#endif
    }

private:
    struct Saved
    {
        int16_t timeout;
        int16_t interval;
        uint8_t preferBlanking;
        uint8_t allowExposures;
    };
    std::optional<Saved> m_saved;
    std::unique_ptr<QTimer> m_reset;
};

// The mechanism is chosen at the first request and afterwards moves only forward, from ScreenSaver
// to Portal to X or None. One that has refused is therefore not tried again by this object.
class DesktopInhibitor final : public QObject, public ScreenInhibitor
{
public:
    ~DesktopInhibitor() override
    {
        // Whatever is still on its way is seen through: a release must reach the desktop
        // before the process and its bus connection are gone.
        m_wanted = false;
        if (m_pending) {
            m_pending->waitForFinished();
            answered(*m_pending); // lets go of what it granted
        } else {
            release();
        }
        for (QDBusPendingCall &call : m_releases)
            call.waitForFinished();
    }

    void inhibit() override
    {
        m_wanted = true;
        // A pending request serves the new wish too: inhibit, release, inhibit before the answer
        // sends one Inhibit call, and answered() keeps its grant.
        if (!m_pending)
            ask();
    }

    void release() override
    {
        m_wanted = false;
        if (m_pending)
            return; // let go once the answer is here
        if (m_cookie) {
            QDBusMessage message = QDBusMessage::createMethodCall(
                    screenSaverService, screenSaverPath, screenSaverService, QStringLiteral("UnInhibit"));
            // Taking the cookie out as it is sent makes a second release() send nothing.
            message << *std::exchange(m_cookie, std::nullopt);
            send(message);
        } else if (m_handle) {
            // The portal's handle is the path of a request object; closing that object ends the
            // inhibition.
            send(QDBusMessage::createMethodCall(portalService, std::exchange(m_handle, std::nullopt)->path(),
                                                QStringLiteral("org.freedesktop.portal.Request"),
                                                QStringLiteral("Close")));
        } else if (m_way == Way::X) {
            // The X way leaves no cookie or handle, so the mechanism itself tells that there may
            // be a hold to undo.
            m_x.release();
        }
    }

private:
    enum class Way { Unknown, ScreenSaver, Portal, X, None };

    static QDBusConnection bus() { return QDBusConnection::sessionBus(); }

    void send(const QDBusMessage &message)
    {
        // Kept for the destructor to wait on; dropping the finished ones at each send keeps the
        // list short over a long run.
        m_releases.append(bus().asyncCall(message, callTimeoutMs));
        // Answers of earlier releases are of no more use.
        m_releases.removeIf([](const QDBusPendingCall &call) { return call.isFinished(); });
    }

    static bool hasService(const QString &name, const QStringList &activatable)
    {
        const QDBusReply<bool> registered = bus().interface()->isServiceRegistered(name);
        // A service that is not running but activatable counts too, since the bus starts it at the
        // first call.
        return (registered.isValid() && registered.value()) || activatable.contains(name);
    }

    // Blocks the caller while the bus answers; ask() runs it only once, while the way is still
    // Unknown.
    Way firstWay() const
    {
        if (sessionBusNamed() && bus().isConnected()) {
            const QDBusMessage names = bus().call(
                    QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("ListActivatableNames")),
                    QDBus::Block, callTimeoutMs);
            const QStringList activatable = names.arguments().value(0).toStringList();
            if (hasService(screenSaverService, activatable))
                return Way::ScreenSaver;
            if (hasService(portalService, activatable))
                return Way::Portal;
        }
        return XScreenSaverHold::available() ? Way::X : Way::None;
    }

    static Way nextWay(Way way)
    {
        switch (way) {
        case Way::Unknown:
        case Way::ScreenSaver:
            // The portal's presence is not checked here: a call to a missing service comes back as
            // an error, which leads answered() on to the next way.
            return Way::Portal;
        case Way::Portal:
            return XScreenSaverHold::available() ? Way::X : Way::None;
        case Way::X:
        case Way::None:
            break;
        }
        return Way::None;
    }

    void ask()
    {
        if (m_way == Way::Unknown)
            m_way = firstWay();
        switch (m_way) {
        case Way::ScreenSaver: {
            QDBusMessage message = QDBusMessage::createMethodCall(
                    screenSaverService, screenSaverPath, screenSaverService, QStringLiteral("Inhibit"));
            message << QStringLiteral("torvelle") << reason;
            expect(message);
            return;
        }
        case Way::Portal: {
            QDBusMessage message = QDBusMessage::createMethodCall(
                    portalService, portalPath, QStringLiteral("org.freedesktop.portal.Inhibit"),
                    QStringLiteral("Inhibit"));
            // The type matters: D-Bus would send a plain int under another signature than the
            // unsigned one the portal declares.
            constexpr uint idle = 8;
            message << QString() << idle << QVariantMap{{QStringLiteral("reason"), reason}};
            expect(message);
            return;
        }
        case Way::X:
            m_x.hold();
            return;
        case Way::None:
            // Logged once per object, however often inhibit() is called.
            if (!std::exchange(m_toldNone, true))
                common::logLine(QStringLiteral("the screen may blank or lock while the slots run: "
                                               "no screen saver service, desktop portal or X "
                                               "server was there to ask"));
            return;
        case Way::Unknown:
            return;
        }
    }

    void expect(const QDBusMessage &message)
    {
        m_pending = new QDBusPendingCallWatcher(bus().asyncCall(message, callTimeoutMs), this);
        connect(m_pending, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher *call) {
                    // A watcher that answered() has already dealt with is no longer m_pending, so
                    // its signal is ignored.
                    if (call == m_pending)
                        answered(*call);
                });
    }

    void answered(const QDBusPendingCall &call)
    {
        // Cleared first, because release() below returns early while a request is pending. The
        // watcher is deleted later since this may run inside its own signal and the call is still
        // read below.
        std::exchange(m_pending, nullptr)->deleteLater();
        const QDBusMessage reply = call.reply();
        const QVariant value = reply.arguments().value(0);
        // A timeout also arrives as an error message, so silence, refusal and a reply without a
        // value all end up here.
        if (reply.type() != QDBusMessage::ReplyMessage || !value.isValid()) {
            // This desktop cannot do it this way: the next one.
            m_way = nextWay(m_way);
            if (m_wanted)
                ask();
            return;
        }
        // m_way cannot have changed since the request, as ask() runs only with none pending, so it
        // tells the type of the answer: a number from the screen saver service, an object path
        // from the portal.
        if (m_way == Way::ScreenSaver)
            m_cookie = value.toUInt();
        else
            m_handle = value.value<QDBusObjectPath>();
        // The caller let go while the answer was on its way, so the grant goes straight back.
        if (!m_wanted)
            release();
    }

    Way m_way = Way::Unknown;
    // The latest wish, which can differ from what is held until the pending answer is in.
    bool m_wanted = false;
    bool m_toldNone = false;
    QDBusPendingCallWatcher *m_pending = nullptr; // a child
    std::optional<uint> m_cookie;
    std::optional<QDBusObjectPath> m_handle;
    QList<QDBusPendingCall> m_releases;
    XScreenSaverHold m_x;
};

} // namespace

// Creating the object contacts no service; the first inhibit() does.
std::unique_ptr<ScreenInhibitor> desktopInhibitor()
{
    return std::make_unique<DesktopInhibitor>();
}

} // namespace app
