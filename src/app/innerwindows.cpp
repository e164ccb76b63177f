#include "app/innerwindows.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace app {

namespace {

// Inside another window of ours, and made by Qt: an embedded page's window is its own
// toolkit's to name.
bool isInner(QObject *object)
{
    auto *window = qobject_cast<QWindow *>(object);
    return window && window->parent() && window->type() != Qt::ForeignWindow;
}

void removeName(QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t *connection = x11->connection();
    for (const char *name : {"_NET_WM_NAME", "WM_NAME"}) {
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!atom)
            continue;
        xcb_delete_property(connection, xcb_window_t(window->winId()), atom->atom);
        std::free(atom);
    }
    xcb_flush(connection);
}

} // namespace

InnerWindows::InnerWindows(QObject *parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool InnerWindows::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::PlatformSurface:
        // Qt has named the native window as it made it.
        if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                    == QPlatformSurfaceEvent::SurfaceCreated
            && isInner(watched))
            removeName(static_cast<QWindow *>(watched));
        break;
    case QEvent::Close:
        // A widget's own close() reaches an inner window without such an event: what comes
        // here was sent from outside.
        if (event->spontaneous() && isInner(watched)) {
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
