// The one road every failure takes to the user: a modal error box.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace app {

// "Torvelle" for an executable named torvelle: no directory, nothing from the first ".",
// first character upper case, the rest lower case.
QString applicationTitleFor(const QString &executablePath);
QString applicationTitle();

// The box text: the message, with "." appended when its last character sorts after ".".
QString errorBoxText(const QString &message);

// Shows a modal error box (critical icon, one OK button, the application title) and
// returns when the user has closed it. Timers keep running meanwhile.
void reportError(const QString &message);

// Tests replace the box with a recorder; returns the previous handler.
using ErrorHandler = std::function<void(const QString &message)>;
ErrorHandler setErrorHandler(ErrorHandler handler);

} // namespace app
