// Where the window opens from a stored position.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

namespace app {

// The stored position, unless no part of the window's title bar (its top `titleBarHeight`
// pixels across `width`) would lie on any of `screens`: such a window could not be reached,
// so it opens at `fallback` instead. Partly visible windows keep their place.
QPoint reachablePosition(QPoint stored, int width, int titleBarHeight,
                         const QList<QRect> &screens, QPoint fallback);

} // namespace app
