// Torvelle's command line: the window keeps no arguments of its own, so only --version and
// --help are understood, next to Qt's own window options and the engine's --webEngineArgs.
#pragma once

#include <QString>
#include <QStringList>

namespace app {

struct CommandLineOutcome
{
    enum class Action { Run, Exit };
    Action action = Action::Run;
    int exitStatus = 0;
    QString output;  // for stdout (--version, --help)
    QString refusal; // one log line (an unknown argument)
};

// Reads the arguments (the first is the program); decides without a display or the engine.
CommandLineOutcome readCommandLine(const QStringList &arguments);

// Writes the outcome's output to stdout or its refusal to the log.
void finishCommandLine(const CommandLineOutcome &outcome);

// Torvelle's, Qt's and the browser engine's versions, one per line.
QString versionText();
QString helpText();

} // namespace app
