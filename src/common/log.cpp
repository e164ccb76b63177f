/*
 * Builds one prefixed line and hands it to the sink if one is set, otherwise to stderr.
 */
#include "common/log.h"

#include <cstdio>

namespace common {

namespace {

LogSink &currentSink()
{
    // Created on first use, so logging during static initialisation finds a constructed sink.
    static LogSink sink;
    return sink;
}

} // namespace

void logLine(const QString &text)
{
    QString line = QStringLiteral("torvelle: ") + text;
    // Line feeds inside the text go, so one call stays one line; a sink gets it without a final
    // break.
    line.remove(u'\n');
    if (const LogSink &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = (line + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

LogSink setLogSink(LogSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace common
