// Records reported errors instead of showing modal boxes, for as long as it lives.
#pragma once

#include "app/errorreport.h"

#include <QStringList>

class ErrorRecorder
{
public:
    ErrorRecorder()
        : m_previous(app::setErrorHandler([this](const QString &message) { messages << message; }))
    {
    }
    ~ErrorRecorder() { app::setErrorHandler(std::move(m_previous)); }
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    QStringList messages;

private:
    app::ErrorHandler m_previous;
};
