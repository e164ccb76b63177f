/*
 * Tests a stored window position against the screens at hand; with an empty screen list the answer
 * is the fallback.
 */
#include "app/placement.h"

#include <algorithm>

namespace app {

QPoint reachablePosition(QPoint stored, int width, int titleBarHeight,
                         const QList<QRect> &screens, QPoint fallback)
{
    // Sizes are raised to at least 1, since QRect::intersects() is false for a 0 by 0 rectangle,
    // even one in the middle of a screen.
    const QRect titleBar(stored, QSize(std::max(width, 1), std::max(titleBarHeight, 1)));
    const bool reachable = std::any_of(screens.begin(), screens.end(), [&](const QRect &screen) {
        return screen.intersects(titleBar);
    });
    return reachable ? stored : fallback;
}

} // namespace app
