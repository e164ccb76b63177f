/*
 * Talks to the X server over Qt's own xcb connection: one function replaces a property on the
 * window, the other asks where the window is. Both do nothing useful until the native window
 * exists, and builds without TORVELLE_HAVE_XCB get stubs. Replies are waited for, so a call costs
 * round trips to the server, and each reply must be released with std::free.
 */
#include "app/windowhints.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef TORVELLE_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#endif

namespace app {

void forbidResizing(QWidget *window)
{
#ifdef TORVELLE_HAVE_XCB
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // internalWinId() is 0 until the native window is made; winId() would create it as a side
    // effect.
    if (!x11 || !window->internalWinId())
        return;
    xcb_connection_t *connection = x11->connection();
    static const char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!atom)
        return;
    // An operation is withheld by leaving its bit out: resize (2) and maximize (16) are missing
    // from the functions, which add up to 4 + 8 + 32 = 44.
    enum : quint32 {
        HintsFunctions = 1, HintsDecorations = 2,
        FunctionMove = 4, FunctionMinimize = 8, FunctionClose = 32,
        DecorBorder = 2, DecorTitle = 8, DecorMenu = 16, DecorMinimize = 32,
    };
    // flags, functions, decorations, input mode, status
    const std::array<quint32, 5> hints{HintsFunctions | HintsDecorations,
                                       FunctionMove | FunctionMinimize | FunctionClose,
                                       DecorBorder | DecorTitle | DecorMenu | DecorMinimize, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->internalWinId()),
                        atom->atom, atom->atom, 32, hints.size(), hints.data());
    // No reply is awaited for the property change, so without a flush it could stay in xcb's
    // output buffer.
    xcb_flush(connection);
    std::free(atom);
#else
    Q_UNUSED(window);
#endif
}

std::optional<QPoint> framePositionFromServer(const QWidget *window)
{
#ifdef TORVELLE_HAVE_XCB
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window->internalWinId())
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window->internalWinId());
    xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry)
        return std::nullopt;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    // The geometry reply's own x and y are relative to the parent, which may be the manager's
    // frame, so the window's corner (0, 0) is translated to root coordinates instead.
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (!origin)
        return std::nullopt;
    // The frame's corner: the window's own corner less the frame that Qt knows of.
    const QPoint frameOffset = window->geometry().topLeft() - window->frameGeometry().topLeft();
    // With the window's corner at (110, 130) and a frame 10 wide and 30 high at the top left, this
    // gives (100, 100).
    const QPoint position = QPoint(origin->dst_x, origin->dst_y) - frameOffset;
    std::free(origin);
    return position;
#else
    Q_UNUSED(window);
    return std::nullopt;
#endif
}

} // namespace app
