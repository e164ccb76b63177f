// The desktop's own ways of keeping the screen on, tried in this order: the
// org.freedesktop.ScreenSaver service of the session bus (GNOME, Plasma, Xfce, LXQt), the XDG
// desktop portal's Inhibit, and on a plain X server its screen saver (and with it DPMS) held off.
#pragma once

#include "app/awakehold.h"

#include <memory>

namespace app {

std::unique_ptr<ScreenInhibitor> desktopInhibitor();

} // namespace app
