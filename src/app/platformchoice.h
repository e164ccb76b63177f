// Which Qt platform the window runs on. Torvelle places its own window (the position kept in
// dot.ini), which only X11 allows: where an X server is reachable it is used, also inside a
// Wayland session (Xwayland), unless the user chose a platform.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringView>

#include <memory>

struct xcb_connection_t;

namespace app {

struct PlatformChoice
{
    QString platform;  // what to put in QT_QPA_PLATFORM; empty: leave it as it is
    QString refusal;   // non-empty: log it and exit with status 1 before Qt starts
    QString notice;    // non-empty: log it and go on (a fallback was taken)
};

// Pure: decides from the environment, whether Qt's Wayland plugin is installed, why the X
// display named by DISPLAY cannot be opened (empty: it can), and whether the browser engine
// built in runs on Wayland alone.
PlatformChoice choosePlatform(const QProcessEnvironment &environment, bool waylandPluginInstalled,
                              const QString &x11Problem = {}, bool engineRunsOnWayland = true);

// A connection to an X display, tried quietly and kept open while this lives: an X server
// whose last client leaves resets (Xvfb, a server started by xinit), and turns new
// connections away while it does, so Qt's own connection has to come before this one goes.
class DisplayProbe
{
public:
    explicit DisplayProbe(const QString &display);
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe &) = delete;
    DisplayProbe &operator=(const DisplayProbe &) = delete;

    // Why the display cannot be opened ("no X server answers there", "the X server refused
    // the connection: ..."), or empty when it can.
    const QString &problem() const { return m_problem; }

private:
    xcb_connection_t *m_connection = nullptr;
    QString m_problem;
};

// DisplayProbe's problem, the connection closed at once.
QString x11DisplayProblem(const QString &display);

// Looks for Qt's Wayland platform plugin where Qt looks for plugins.
bool waylandPluginInstalled(const QProcessEnvironment &environment);

struct AppliedPlatform
{
    QString refusal; // non-empty: log it and exit with status 1
    // The X display's probe, open until the application object has its own connection.
    std::unique_ptr<DisplayProbe> probe;
};

// Applies choosePlatform() to this process before the application object is made: logs its
// notice, returns its refusal, if any, and the probe to keep until Qt has connected.
AppliedPlatform applyPlatformChoice(bool engineRunsOnWayland);

// What the running platform allows: placing the window and reading back where it is, and a
// window's opacity. Wayland allows neither.
bool platformPlacesWindows(QStringView platformName);
bool platformFadesWindows(QStringView platformName);
// The one line that says what the platform leaves out, or empty.
QString platformShortfall(QStringView platformName);

} // namespace app
