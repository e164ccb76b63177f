// The browser engine as a whole: set up once per process, named in --version.
#pragma once

#include <QString>
#include <QStringList>

namespace browser::engine {

// Why a start with these arguments and this environment cannot go on (said in one line,
// status 1), or empty. Called before prepare().
QString startRefusal(const QStringList &arguments);

// Settings that must be in place before the application object exists. Call before
// constructing QApplication.
void prepare();

// Ready to make views: call once the application object exists. Empty when it worked,
// otherwise why the engine cannot run here (logged by the caller, and the start refused).
QString start();

// Whether its views can show on Wayland without an X server.
bool runsOnWaylandAlone();

// Hides the mouse pointer over the windows the engine draws itself, also when a page sets its
// cursor meanwhile (over Qt's own windows, Qt's override cursor does it), and shows the cursor
// the pages asked for again.
void setPointerHidden(bool hidden);

// The argument after which the rest of the command line is the engine's own
// ("--webEngineArgs"), or empty when the engine takes none.
QString ownArgumentsMarker();

// "Qt WebEngine 6.4.2", "WebKitGTK 2.50.6": the engine and the version it runs with.
QString description();

} // namespace browser::engine
