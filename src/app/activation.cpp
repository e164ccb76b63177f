#include "app/activation.h"

#ifdef TORVELLE_HAVE_XCB
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace app {

#ifdef TORVELLE_HAVE_XCB
namespace {

// Drops the activation requests Qt hears on the root window, its own and a pager's alike:
// only the window manager's answer, the input focus, makes a window active.
class ActivationRequestFilter : public QAbstractNativeEventFilter
{
public:
    explicit ActivationRequestFilter(xcb_atom_t request)
        : m_request(request)
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        return (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE
            && static_cast<const xcb_client_message_event_t *>(message)->type == m_request;
    }

private:
    xcb_atom_t m_request;
};

} // namespace
#endif

void activateOnInputFocusOnly()
{
#ifdef TORVELLE_HAVE_XCB
    static bool installed = false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (installed || !x11)
        return;
    installed = true;
    xcb_connection_t *connection = x11->connection();
    static const char name[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!atom)
        return;
    // Lives as long as the application, as its event dispatcher does.
    static ActivationRequestFilter filter(atom->atom);
    std::free(atom);
    qApp->installNativeEventFilter(&filter);
#endif
}

} // namespace app
