// The application's look: one style sheet for every window, error boxes included.
#pragma once

class QApplication;

namespace app {

void applySkin(QApplication &application);

} // namespace app
