#include "app/platformchoice.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

namespace app {

namespace {

bool isWayland(QStringView platformName)
{
    return platformName.startsWith(u"wayland");
}

} // namespace

PlatformChoice choosePlatform(const QProcessEnvironment &environment, bool waylandPluginInstalled)
{
    const QString chosen = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (!chosen.isEmpty()) {
        return {}; // the user's choice stands
    }
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return {QStringLiteral("xcb"), {}};
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
        if (!waylandPluginInstalled)
            return {{}, QStringLiteral("this Wayland session has no X server (DISPLAY is not set) "
                                       "and Qt's Wayland plugin is not installed: install "
                                       "qt6-wayland, or start Torvelle where Xwayland runs"),
};
        return {QStringLiteral("wayland"), {}};
    }
    return {{}, QStringLiteral("no display to open the window on (neither DISPLAY nor "
                               "WAYLAND_DISPLAY is set); without a desktop, use make run "
                               "or start an Xvfb display (see README)"),
};
}

bool waylandPluginInstalled(const QProcessEnvironment &environment)
{
    // Where Qt looks: QT_QPA_PLATFORM_PLUGIN_PATH itself, QT_PLUGIN_PATH's and Qt's own
    // plugin folders with "platforms" below them.
    QStringList folders;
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
        if (!QDir(folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

QString applyPlatformChoice()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const PlatformChoice choice = choosePlatform(environment, waylandPluginInstalled(environment));
    if (!choice.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.platform.toLocal8Bit());
    return choice.refusal;
}

bool platformPlacesWindows(QStringView platformName)
{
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
