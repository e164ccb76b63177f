#include "app/platformchoice.h"

#include "common/log.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

#ifdef TORVELLE_HAVE_XCB
#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace app {

namespace {

bool isWayland(QStringView platformName)
{
    // A prefix test, because Qt has variants such as "wayland-egl" beside plain "wayland".
    return platformName.startsWith(u"wayland");
}

} // namespace

PlatformChoice choosePlatform(const QProcessEnvironment &environment, bool waylandPluginInstalled,
                              const QString &x11Problem, bool engineRunsOnWayland)
{
    const QString chosen = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    const QString display = environment.value(QStringLiteral("DISPLAY"));
    // Qt would abort with five lines and status 134.
    const QString displayRefusal =
        QStringLiteral("cannot open the X display %1: %2").arg(display, x11Problem);
    // An empty QT_QPA_PLATFORM counts as unset. Of the values a user can set, exactly "xcb" is
    // held against the X11 check; "offscreen", for example, passes whatever DISPLAY says.
    if (!chosen.isEmpty()) {
        if (chosen == QLatin1String("xcb") && !x11Problem.isEmpty())
            return {{}, displayRefusal, {}};
        return {}; // the user's choice stands
    }
    if (!display.isEmpty()) {
        if (x11Problem.isEmpty())
            return {QStringLiteral("xcb"), {}, {}};
        // DISPLAY is set but cannot be opened. With DISPLAY=:5 and no server there,
        // WAYLAND_DISPLAY=wayland-0, the plugin installed and an engine that runs on Wayland, the
        // result is "wayland" plus a notice. If one of these three is lacking, the X11 problem
        // becomes the refusal.
        if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() && engineRunsOnWayland
            && waylandPluginInstalled)
            return {QStringLiteral("wayland"), {}, displayRefusal + QStringLiteral("; running on Wayland")};
        return {{}, displayRefusal, {}};
    }
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
        if (!waylandPluginInstalled)
            return {{}, QStringLiteral("this Wayland session has no X server (DISPLAY is not set) "
                                       "and Qt's Wayland plugin is not installed: install "
                                       "qt6-wayland, or start Torvelle where Xwayland runs"),
                {}};
        return {QStringLiteral("wayland"), {}, {}};
    }
    return {{}, QStringLiteral("no display to open the window on (neither DISPLAY nor "
                               "WAYLAND_DISPLAY is set); without a desktop, use make run "
                               "or start an Xvfb display (see README)"),
            {}};
}

bool waylandPluginInstalled(const QProcessEnvironment &environment)
{
    // Where Qt looks: QT_QPA_PLATFORM_PLUGIN_PATH itself, QT_PLUGIN_PATH's and Qt's own
    // plugin folders with "platforms" below them.
    QStringList folders;
    // This variable names the plugin folder itself, so no "platforms" is added. QT_PLUGIN_PATH is
    // a list: "/a:/b" gives /a/platforms and /b/platforms.
    const QString platformPath = environment.value(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"));
    if (!platformPath.isEmpty())
        folders.append(platformPath);
    const QStringList pluginPaths = environment.value(QStringLiteral("QT_PLUGIN_PATH"))
                                            .split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &path : pluginPaths)
        folders.append(QDir(path).filePath(QStringLiteral("platforms")));
    folders.append(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath))
                           .filePath(QStringLiteral("platforms")));
    for (const QString &folder : folders) {
        // The pattern takes in the plugin's differently named builds, such as libqwayland-egl.so
        // and libqwayland-generic.so; one match in one folder is enough.
        if (!QDir(folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

DisplayProbe::DisplayProbe(const QString &display)
{
#ifdef TORVELLE_HAVE_XCB
    // libxcb writes an X server's reason for turning the connection down straight to stderr:
    // it is caught here, to be told in the one line.
    int reasonPipe[2];
    if (pipe2(reasonPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    const int savedStderr = dup(STDERR_FILENO);
    dup2(reasonPipe[1], STDERR_FILENO);
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(reasonPipe[1]);
    char reason[512];
    const ssize_t length = read(reasonPipe[0], reason, sizeof reason);
    close(reasonPipe[0]);
    switch (error) {
    case 0:
        m_connection = connection;
        return;
    case XCB_CONN_CLOSED_PARSE_ERR:
        m_problem = QStringLiteral("it is not a display name");
        break;
    case XCB_CONN_ERROR:
        m_problem = length > 0 ? QStringLiteral("the X server refused the connection: ")
                        + QString::fromLocal8Bit(reason, length).trimmed()
                               : QStringLiteral("no X server answers there");
        break;
    default:
        m_problem = QStringLiteral("the connection failed (xcb error %1)").arg(error);
        break;
    }
    xcb_disconnect(connection);
#else
    Q_UNUSED(display);
#endif
}

DisplayProbe::~DisplayProbe()
{
#ifdef TORVELLE_HAVE_XCB
    if (m_connection)
        xcb_disconnect(m_connection);
#endif
}

QString x11DisplayProblem(const QString &display)
{
    return DisplayProbe(display).problem();
}

AppliedPlatform applyPlatformChoice(bool engineRunsOnWayland)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString display = environment.value(QStringLiteral("DISPLAY"));
    const QString chosen = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    AppliedPlatform applied;
    // Only where X11 would be used: a check of its own costs a connection.
    const bool x11 = chosen == QLatin1String("xcb") || (chosen.isEmpty() && !display.isEmpty());
    if (x11 && !display.isEmpty())
        applied.probe = std::make_unique<DisplayProbe>(display);
    const PlatformChoice choice =
        choosePlatform(environment, waylandPluginInstalled(environment),
                       applied.probe ? applied.probe->problem() : QString(), engineRunsOnWayland);
    if (!choice.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.platform.toLocal8Bit());
    if (!choice.notice.isEmpty())
        common::logLine(choice.notice);
    applied.refusal = choice.refusal;
    return applied;
}

bool platformPlacesWindows(QStringView platformName)
{
    // Names other than Wayland's count as able to place windows, "offscreen" as well as "xcb".
    return !isWayland(platformName);
}

bool platformFadesWindows(QStringView platformName)
{
    return !isWayland(platformName);
}

QString platformShortfall(QStringView platformName)
{
    if (!isWayland(platformName))
        return {};
    return QStringLiteral("on Wayland without X11 the window's position is neither restored "
                          "nor saved and it does not fade; where Xwayland runs (DISPLAY set), "
                          "Torvelle uses it and keeps its place");
}

} // namespace app
