// When a window of the app is active on X11. Qt's X11 backend listens to the root window,
// where its own request to the window manager to activate a window (_NET_ACTIVE_WINDOW) goes,
// and takes that request for the activation itself: the window then says it is active, and its
// focused field or page shows the focus, while the X server still sends the keys elsewhere,
// until the window manager gives the window the input focus, or for good if it declines (a
// window may not steal the focus). A key typed in that moment is lost, or reaches another
// window.
#pragma once

namespace app {

// From now on a window of the app is active once the X server has given it the input focus.
// Call once the QApplication exists; more calls do nothing, nor does it on other platforms.
void activateOnInputFocusOnly();

} // namespace app
