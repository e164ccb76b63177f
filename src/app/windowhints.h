// What the window manager is told about the window beyond what Qt says.
#pragma once

#include <QPoint>
#include <optional>

class QWidget;

namespace app {

// A fixed-size window: no maximize button and no resizing in every hint the window manager
// reads. Qt's own Motif hints still allow both, and some window managers (openbox) show a
// maximize button that does nothing. Call once the native window exists; a no-op where the
// platform is not X11.
void forbidResizing(QWidget *window);

// Where the window's frame is, asked from the X server. A window manager that moves the frame
// it put around the window (weston's for Xwayland) need not tell the window, and Qt's pos()
// then stays where it was. Empty where the platform is not X11 or the window is not made yet.
std::optional<QPoint> framePositionFromServer(const QWidget *window);

} // namespace app
