#include "browser/engine/webkit/x11focus.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include <gtk/gtk.h>
// Last: X11's macros (None, Bool, FocusIn...) clash with Qt's names.
#include <gdk/gdkx.h>
// Qt's key events are meant below, not X's.
#undef KeyPress
#undef KeyRelease

namespace browser::engine::x11focus {

namespace {

void setInputFocus(Window window)
{
    GdkDisplay *display = gdk_display_get_default();
    // A window that is not viewable yet or any more is no error worth dying of.
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(gdk_x11_display_get_xdisplay(display), window, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    // Out now, before keys typed meanwhile go to the old focus.
    gdk_display_flush(display);
}

// GTK takes its window for active while the X focus is in it, and WebKit its page for focused.
// Where a window manager keeps the X focus on Qt's window, the page is told as the X focus
// would tell it: it takes the keys X gives its window under the pointer and those Qt passes on
// (passKey), and is blurred when a Qt widget takes them back.
GtkWidget *toldFocused = nullptr;

void tellFocus(GtkWidget *window, bool in)
{
    toldFocused = in ? window : nullptr;
    GdkWindow *gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow || bool(gtk_window_has_toplevel_focus(GTK_WINDOW(window))) == in)
        return;
    GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = in;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                    gdk_window_get_display(gdkWindow))));
    gtk_widget_send_focus_change(window, event);
    gdk_event_free(event);
}

// A press on any Qt widget takes the X focus back from the GTK window that has it. (Qt takes
// a window whose focus went into an embedded one for inactive, and would not do it itself.)
class FocusReturn : public QObject
{
public:
    using QObject::QObject;

    GtkWidget *holder = nullptr;

    void giveBack(QWidget *top)
    {
        if (!holder)
            return;
        GtkWidget *window = std::exchange(holder, nullptr);
        takeKeys(window, false);
        if (top && top->windowHandle())
            setInputFocus(Window(top->winId()));
        if (toldFocused == window)
            tellFocus(window, false);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (holder && event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
            giveBack(static_cast<QWidget *>(watched)->window());
        return QObject::eventFilter(watched, event);
    }
};

// Qt handles a key only once GTK has handled what X sent it before the key. GTK and Qt each
// read X on a connection of their own: a click into a page and a key typed right after it may
// reach Qt first, while the X focus was still on Qt's window, and the key would go to the
// widget that had the focus before the click. Once GTK has handled the click, the token has
// Qt's focus and the key goes on to the page (passKey).
class KeyOrder
{
public:
    KeyOrder()
    {
        // Seldom, so that it never keeps GDK's drawing, which runs in an idle of a lower
        // priority, from ending the frame GTK waits for.
        m_retry.setInterval(50);
        QObject::connect(&m_retry, &QTimer::timeout, &m_retry, [this] { release(); });
    }

    // Whether Qt may handle the key now; if not, it is kept and sent to Qt again once GTK has
    // caught up, with the keys that come after it.
    bool mayPass(const xcb_key_press_event_t *key)
    {
        if (key->response_type & 0x80) {
            if (key->pad0 == replayMark && m_inFlight > 0 && --m_inFlight == 0)
                release();
            return true;
        }
        if (m_held.isEmpty() && m_inFlight == 0 && gtkCaughtUp())
            return true;
        m_held.append(*key);
        if (!m_retry.isActive()) {
            m_giveUp.setRemainingTime(holdLimit);
            m_retry.start();
        }
        return false;
    }

    // GDK handles X's events again once a window's frame is drawn.
    void frameEnded()
    {
        if (!m_held.isEmpty())
            QTimer::singleShot(0, &m_retry, [this] { release(); });
    }

private:
    // In a byte X leaves as it is sent: the keys this sent Qt again.
    static constexpr uint8_t replayMark = 0x54;
    // GTK that has not caught up by then is stuck: the keys go on in their order.
    static constexpr auto holdLimit = std::chrono::milliseconds(500);

    static bool gtkCaughtUp()
    {
        GdkDisplay *display = gdk_display_get_default();
        if (!display)
            return true;
        // A round trip: whatever X sent GTK before the key is in Xlib's queue now.
        gdk_display_sync(display);
        while (GdkEvent *event = gdk_display_get_event(display)) {
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
        // GDK leaves them there while it draws a frame.
        return XEventsQueued(gdk_x11_display_get_xdisplay(display), QueuedAlready) == 0;
    }

    void release()
    {
        const bool late = m_giveUp.hasExpired();
        // Keys sent again reach Qt before those after them are sent.
        if (m_inFlight > 0 && !late)
            return;
        m_inFlight = 0;
        if (!m_held.isEmpty() && !gtkCaughtUp() && !late)
            return;
        m_retry.stop();
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) {
            m_held.clear();
            return;
        }
        xcb_connection_t *connection = x11->connection();
        for (xcb_key_press_event_t key : std::exchange(m_held, {})) {
            key.pad0 = replayMark;
            const uint32_t mask = (key.response_type & 0x7f) == XCB_KEY_PRESS
                ? XCB_EVENT_MASK_KEY_PRESS
                : XCB_EVENT_MASK_KEY_RELEASE;
            // A window gone meanwhile takes its key with it.
            const xcb_void_cookie_t sent = xcb_send_event_checked(
                connection, 0, key.event, mask, reinterpret_cast<const char *>(&key));
            if (xcb_generic_error_t *error = xcb_request_check(connection, sent))
                std::free(error);
            else
                ++m_inFlight;
        }
        if (m_inFlight > 0) {
            m_giveUp.setRemainingTime(holdLimit);
            m_retry.start();
        }
    }

    QList<xcb_key_press_event_t> m_held;
    int m_inFlight = 0;
    QTimer m_retry;
    QDeadlineTimer m_giveUp;
};

// The X focus that lands on a Qt window whose focused widget is a token goes on to the token's
// GTK window.
class FocusForward : public QAbstractNativeEventFilter
{
public:
    QHash<QWidget *, GtkWidget *> tokens;
    // The focus came back up from inside since the last click or activation.
    bool backFromInside = false;
    KeyOrder keyOrder;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const auto eventType = event->response_type & 0x7f;
        if (eventType == XCB_KEY_PRESS || eventType == XCB_KEY_RELEASE)
            return !keyOrder.mayPass(static_cast<const xcb_key_press_event_t *>(message));
        if (eventType != XCB_FOCUS_IN)
            return false;
        const auto *focusIn = static_cast<const xcb_focus_in_event_t *>(message);
        // On the window itself, not on one inside it or only under the pointer.
        if (focusIn->detail != XCB_NOTIFY_DETAIL_ANCESTOR
            && focusIn->detail != XCB_NOTIFY_DETAIL_INFERIOR
            && focusIn->detail != XCB_NOTIFY_DETAIL_NONLINEAR)
            return false;
        QPointer<QWidget> top = QWidget::find(WId(focusIn->event));
        if (!top)
            return false;
        // Focus that comes back up from a window inside is passed on once after each click or
        // activation, no more: wlroots' window manager (cage, sway) puts it back on the window
        // it activated whenever it lands on one it never mapped, as an embedded GTK window, and
        // passing it on each time would fight it without end. The page is then told it has the
        // focus, and gets the keys that reach Qt's window.
        if (focusIn->detail == XCB_NOTIFY_DETAIL_INFERIOR) {
            if (std::exchange(backFromInside, true)) {
                QTimer::singleShot(0, top, [this, top] {
                    if (GtkWidget *window = tokens.value(top->focusWidget()))
                        tellFocus(window, true);
                });
                return false;
            }
        } else {
            backFromInside = false;
        }
        // Once Qt has handled the focus (and a click that came with it).
        QTimer::singleShot(0, top, [this, top] {
            if (GtkWidget *window = tokens.value(top->focusWidget()))
                giveTo(window, true);
        });
        return false;
    }
};

FocusForward *focusForward()
{
    static FocusForward *filter = [] {
        auto *made = new FocusForward;
        qApp->installNativeEventFilter(made);
        return made;
    }();
    return filter;
}

void frameEnded(GdkFrameClock *, gpointer)
{
    focusForward()->keyOrder.frameEnded();
}

FocusReturn *focusReturn()
{
    static FocusReturn *filter = [] {
        auto *made = new FocusReturn(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    return filter;
}

// The X focus may leave the GTK window after its page was told it has it: told again.
gboolean focusLeft(GtkWidget *window, GdkEventFocus *event, gpointer)
{
    if (!event->send_event && toldFocused == window && focusReturn()->holder == window)
        tellFocus(window, true);
    return FALSE;
}

} // namespace

void pairToken(QWidget *token, GtkWidget *window)
{
    focusForward()->tokens.insert(token, window);
    g_signal_connect_after(window, "focus-out-event", G_CALLBACK(focusLeft), nullptr);
    if (GdkWindow *gdkWindow = gtk_widget_get_window(window)) {
        // After GDK's own handler, which lets it handle X's events again.
        g_signal_connect_after(gdk_window_get_frame_clock(gdkWindow), "resume-events",
                               G_CALLBACK(frameEnded), nullptr);
    }
}

void giveTo(GtkWidget *window, bool again)
{
    GdkWindow *gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow)
        return;
    FocusReturn *filter = focusReturn();
    if (filter->holder == window && !again)
        return;
    if (!again)
        focusForward()->backFromInside = false;
    if (filter->holder && filter->holder != window)
        takeKeys(filter->holder, false);
    filter->holder = window;
    takeKeys(window, true);
    setInputFocus(gdk_x11_window_get_xid(gdkWindow));
}

void takeBackFrom(GtkWidget *window)
{
    if (focusReturn()->holder != window)
        return;
    QWidget *active = QApplication::activeWindow();
    focusReturn()->giveBack(active);
}

void forget(GtkWidget *window)
{
    if (toldFocused == window)
        toldFocused = nullptr;
    if (focusReturn()->holder == window)
        focusReturn()->holder = nullptr;
    focusForward()->tokens.removeIf([window](auto each) { return each.value() == window; });
}

bool passKey(GtkWidget *window, const QKeyEvent *key)
{
    GdkWindow *gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow || focusReturn()->holder != window)
        return false;
    GdkDisplay *display = gdk_window_get_display(gdkWindow);
    GdkEvent *event =
        gdk_event_new(key->type() == QEvent::KeyPress ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    // X's own key: its code and modifier state, as X would have given it to the GTK window.
    const auto state = GdkModifierType(key->nativeModifiers());
    event->key.state = state;
    event->key.hardware_keycode = guint16(key->nativeScanCode());
    event->key.group = guint8((key->nativeModifiers() >> 13) & 3);
    guint keyval = 0;
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display),
                                        event->key.hardware_keycode, state, event->key.group,
                                        &keyval, nullptr, nullptr, nullptr);
    event->key.keyval = keyval;
    event->key.is_modifier = key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control
                             || key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta
                             || key->key() == Qt::Key_AltGr;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
    return true;
}

void takeKeys(GtkWidget *window, bool take)
{
    GdkWindow *gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow)
        return;
    constexpr int keys = GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK;
    const int events = gdk_window_get_events(gdkWindow);
    // GDK selects the core and the XInput 2 events of the window alike.
    gdk_window_set_events(gdkWindow, GdkEventMask(take ? events | keys : events & ~keys));
    gdk_display_flush(gdk_window_get_display(gdkWindow));
}

void leaveKeysToParent(unsigned long window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t *connection = x11->connection();
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, xcb_window_t(window)), nullptr);
    if (!attributes)
        return;
    // This connection's own selection (Qt's), without the keys.
    const uint32_t mask =
        attributes->your_event_mask & ~uint32_t(XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
    const bool hadKeys = mask != attributes->your_event_mask;
    std::free(attributes);
    if (hadKeys)
        xcb_change_window_attributes(connection, xcb_window_t(window), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

} // namespace browser::engine::x11focus
