// What the window manager is told about the window beyond what Qt says.
#pragma once

class QWidget;

namespace app {

// A fixed-size window: no maximize button and no resizing in every hint the window manager
// reads. Qt's own Motif hints still allow both, and some window managers (openbox) show a
// maximize button that does nothing. Call once the native window exists; a no-op where the
// platform is not X11.
void forbidResizing(QWidget *window);

} // namespace app
