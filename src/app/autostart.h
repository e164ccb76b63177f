// Starting at login: an XDG autostart entry for the user that runs this executable with its
// slots running. Every desktop that follows the XDG autostart rules (GNOME, Plasma, Xfce,
// LXQt, LXDE) honours it.
#pragma once

#include <QString>

namespace app::autostart {

// $XDG_CONFIG_HOME/autostart/torvelle.desktop (~/.config/autostart when that is unset or not
// an absolute path).
QString entryPath();

// The entry that runs `executable` with `startArgument` (such as "--start").
QByteArray entryText(const QString &executable, const QString &startArgument);

// Whether the text is an entry Torvelle wrote (only those are replaced or removed).
bool isOwnEntry(const QByteArray &text);

struct Outcome
{
    int exitStatus = 0;
    QString output;  // one line for stdout
    QString refusal; // one log line
};

// Writes the entry at `path` (replacing only an entry of Torvelle's own).
Outcome install(const QString &path, const QString &executable, const QString &startArgument);
// Removes the entry at `path` if Torvelle wrote it.
Outcome remove(const QString &path);

} // namespace app::autostart
