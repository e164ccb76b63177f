/*
 * Chooses the settings path purely from strings: the folder test picks the branch, then the
 * environment fills in the per-user one, with no disk access and links left unresolved.
 */
#include "settings/settingslocation.h"

#include <QDir>

namespace settings {

namespace {

QString absoluteOrEmpty(const QString &path)
{
    // A relative value counts as unset, since it would otherwise depend on the current directory.
    return !path.isEmpty() && QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

} // namespace

bool isInstalledLocation(const QString &executableDirectory, const QString &installBinDirectory)
{
    // Cleaning drops a trailing slash, so "/opt/pkg/usr/bin/" still passes the suffix tests below;
    // "/home/me/bin" does not.
    const QString directory = QDir::cleanPath(executableDirectory);
    if (!installBinDirectory.isEmpty() && directory == QDir::cleanPath(installBinDirectory))
        return true;
    return directory == QLatin1String("/bin") || directory.endsWith(QLatin1String("/usr/bin"))
        || directory.endsWith(QLatin1String("/usr/local/bin"));
}

QString settingsFileLocation(const QString &executableDirectory,
                             const QProcessEnvironment &environment,
                             const QString &installBinDirectory)
{
    if (!isInstalledLocation(executableDirectory, installBinDirectory))
        return QDir(executableDirectory).filePath(settingsFileName);
    QString configHome = absoluteOrEmpty(environment.value(QStringLiteral("XDG_CONFIG_HOME")));
    if (configHome.isEmpty()) {
        const QString home = absoluteOrEmpty(environment.value(QStringLiteral("HOME")));
        // Callers must test for this empty result before using the path.
        if (home.isEmpty())
            return QString();
        configHome = QDir(home).filePath(QStringLiteral(".config"));
    }
    return QDir(configHome).filePath(QStringLiteral("torvelle/") + settingsFileName);
}

} // namespace settings
