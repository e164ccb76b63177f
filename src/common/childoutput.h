// What the engines' helper processes write on stderr (a web process's GLib warning on its way
// out, a sandbox helper's notes) is theirs, not Torvelle's, and would reach the user's
// terminal or journal on a quiet run: they inherit this process's stderr. From the call on,
// children get a stderr that nobody reads, and this process keeps writing to its own.
#pragma once

namespace common {

// Whether the user asks for the engines' logging: QT_LOGGING_RULES, G_MESSAGES_DEBUG or
// WEBKIT_DEBUG is set. Then none of their lines is kept off stderr.
bool engineLoggingAsked();

// Once per process, before the first child starts. Nothing is changed when the user asks for
// the engines' logging, or on a system without POSIX descriptors.
void drainChildOutput();

} // namespace common
