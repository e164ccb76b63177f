// Torvelle's command line: --version, --help, --start[=slots] and the login entry
// (--autostart, --no-autostart), next to Qt's own window options and the engine's
// --webEngineArgs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// Slots to start once the window is up, as their Start buttons would.
struct StartRequest
{
    // Empty: every slot with an address (slots without one are unused and skipped quietly).
    // Otherwise these slots, 1 to 8, in order, each once.
    QList<int> slots;

    // "1,5,8" for the named slots, empty for all.
    QString text() const;
    // The argument that asks for it again: "--start" or "--start=1,5,8".
    QString argument() const;
    // Reads what follows "--start=" (or nothing, for a plain --start).
    static std::optional<StartRequest> parse(const QString &list);
    // Adds another request's slots (empty: all, which covers any named ones).
    void add(const QList<int> &more);
};

struct CommandLineOutcome
{
    enum class Action { Run, Exit, Autostart, NoAutostart };
    Action action = Action::Run;
    int exitStatus = 0;
    QString output;  // for stdout (--version, --help)
    QString refusal; // one log line (an unknown argument)
    std::optional<StartRequest> start; // --start
};

// Reads the arguments (the first is the program); decides without a display or the engine.
// Everything after engineArguments belongs to the engine (empty: it takes none).
CommandLineOutcome readCommandLine(const QStringList &arguments,
                                   const QString &engineArguments);
CommandLineOutcome readCommandLine(const QStringList &arguments);

// Writes the outcome's output to stdout or its refusal to the log.
void finishCommandLine(const CommandLineOutcome &outcome);

// Torvelle's, Qt's and the browser engine's versions, one per line.
QString versionText();
QString helpText();

} // namespace app
