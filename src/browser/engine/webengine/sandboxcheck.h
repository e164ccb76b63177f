// The browser engine's sandbox cannot run as root: such a start is refused with one line,
// unless the user has switched the sandbox off. The application never switches it off itself.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace browser::engine {

// QTWEBENGINE_DISABLE_SANDBOX set (to any value, as the engine reads it), or --no-sandbox in
// QTWEBENGINE_CHROMIUM_FLAGS or among the arguments after --webEngineArgs.
bool sandboxSwitchedOff(const QProcessEnvironment &environment, const QStringList &arguments);

// Why the start is refused (logged before exiting with status 1), or empty to go on.
QString startRefusal(uid_t effectiveUser, const QProcessEnvironment &environment,
                     const QStringList &arguments);

} // namespace browser::engine
