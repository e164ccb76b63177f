// Records the application's log lines instead of writing them to stderr, for as long as it
// lives.
#pragma once

#include "common/log.h"

#include <QStringList>

class LogRecorder
{
public:
    LogRecorder()
        : m_previous(common::setLogSink([this](const QString &text) { lines << text; }))
    {
    }
    ~LogRecorder() { common::setLogSink(std::move(m_previous)); }
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    QStringList lines;

private:
    common::LogSink m_previous;
};
