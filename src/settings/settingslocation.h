// Where dot.ini lives: beside the executable for a copy the user keeps somewhere of their
// own, per user for an installed copy, whose folder belongs to the system.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace settings {

inline const QString settingsFileName = QStringLiteral("dot.ini");

// True for a system binary folder (/bin, any .../usr/bin or .../usr/local/bin, so also an
// unpacked package's tree) and for the install prefix's bindir this build was made for.
bool isInstalledLocation(const QString &executableDirectory, const QString &installBinDirectory);

// The executable's folder plus dot.ini, or for an installed copy
// $XDG_CONFIG_HOME/torvelle/dot.ini, with ~/.config when that is unset or not absolute.
// Empty when an installed copy finds no home folder.
QString settingsFileLocation(const QString &executableDirectory,
                             const QProcessEnvironment &environment,
                             const QString &installBinDirectory);

} // namespace settings
