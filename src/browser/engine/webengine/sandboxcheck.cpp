/*
 * Decides whether a start as root must be refused because the browser sandbox is still on. It
 * works only on the user, environment and arguments passed in, and reports the result as text,
 * empty meaning go on.
 */
#include "browser/engine/webengine/sandboxcheck.h"

#include <algorithm>

namespace browser::engine {

namespace {

bool isNoSandbox(const QString &argument)
{
    // The engine takes switches with one dash as well as two.
    return argument == QLatin1String("--no-sandbox") || argument == QLatin1String("-no-sandbox");
}

} // namespace

bool sandboxSwitchedOff(const QProcessEnvironment &environment, const QStringList &arguments)
{
    if (environment.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")))
        return true;
    // Flags are compared as whole words, so a longer switch that merely contains the name does not
    // count.
    const QStringList flags = environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                                      .split(u' ', Qt::SkipEmptyParts);
    if (std::any_of(flags.begin(), flags.end(), isNoSandbox))
        return true;
    // Only what follows --webEngineArgs reaches the engine.
    const qsizetype engineArguments = arguments.indexOf(QLatin1String("--webEngineArgs"));
    // If --webEngineArgs comes last, the range after it is empty and the result is false.
    return engineArguments >= 0
        && std::any_of(arguments.begin() + engineArguments + 1, arguments.end(), isNoSandbox);
}

QString startRefusal(uid_t effectiveUser, const QProcessEnvironment &environment,
                     const QStringList &arguments)
{
    // For any user but root the switches are not even looked at.
    if (effectiveUser != 0 || sandboxSwitchedOff(environment, arguments))
        return QString();
    return QStringLiteral("the browser sandbox cannot run as root; start Torvelle as a normal "
                          "user, or as root with the sandbox off (QTWEBENGINE_DISABLE_SANDBOX=1)");
}

} // namespace browser::engine
