// Top-level windows as another X client sees them: atoms, the process a window belongs to,
// and iconifying a window the way a window manager does.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace xwindows {

inline xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The _NET_WM_PID a client put on its window, or -1.
inline long windowPid(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return -1;
    return long(*static_cast<const uint32_t *>(xcb_get_property_value(reply.get())));
}

// What a window manager does when the user minimizes a window, for a display without one:
// WM_STATE becomes IconicState, _NET_WM_STATE holds _NET_WM_STATE_HIDDEN, and the window is
// unmapped; toolkits and chromium take that as minimized.
inline void iconify(xcb_connection_t *connection, xcb_window_t window)
{
    const xcb_atom_t wmState = atom(connection, "WM_STATE");
    const uint32_t iconic[2] = {3, XCB_WINDOW_NONE};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, iconic);
    const xcb_atom_t hidden = atom(connection, "_NET_WM_STATE_HIDDEN");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 1, &hidden);
    xcb_unmap_window(connection, window);
    xcb_flush(connection);
}

} // namespace xwindows
