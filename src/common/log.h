// The one line Torvelle writes when it refuses or recovers something on its own.
#pragma once

#include <QString>
#include <functional>

namespace common {

// Writes "torvelle: <text>" and a line break to stderr, as one write.
void logLine(const QString &text);

// Tests read the lines instead of stderr; returns the previous sink (empty: stderr).
using LogSink = std::function<void(const QString &line)>;
LogSink setLogSink(LogSink sink);

} // namespace common
