// Asks a window to close the way a window manager's close box does (WM_DELETE_WINDOW).
#pragma once

#include <xcb/xcb.h>

namespace xcbclose {

inline void askToClose(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t protocols,
                       xcb_atom_t deleteWindow)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

} // namespace xcbclose
