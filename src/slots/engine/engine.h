// The browser engine as a whole: set up once per process, named in --version.
#pragma once

#include <QString>

namespace refresh::engine {

// Settings that must be in place before the application object exists. Call before
// constructing QApplication.
void prepare();

// Ready to make views: call once the application object exists. Empty when it worked,
// otherwise why the engine cannot run here (logged by the caller, and the start refused).
QString start();

// "Qt WebEngine 6.4.2", "WebKitGTK 2.50.6": the engine and the version it runs with.
QString description();

} // namespace refresh::engine
