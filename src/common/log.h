// The one line Torvelle writes when it refuses or recovers something on its own.
#pragma once

#include <QString>

namespace common {

// Writes "torvelle: <text>" and a line break to stderr, as one write.
void logLine(const QString &text);

} // namespace common
