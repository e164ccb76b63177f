/*
 * Shows an error message in a modal box, or hands it to a replacement handler when
 * setErrorHandler() has set one. The box takes its title from the executable's file name.
 */
#include "app/errorreport.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace app {

namespace {

ErrorHandler &currentHandler()
{
    static ErrorHandler handler;
    return handler;
}

void showErrorBox(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(), errorBoxText(message),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

} // namespace

// Cuts at the first dot, then changes case: /opt/myApp.bin.old gives Myapp.
QString applicationTitleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString applicationTitle()
{
    return applicationTitleFor(QCoreApplication::applicationFilePath());
}

QString errorBoxText(const QString &message)
{
    // Letters and digits sort after the full stop, so "Disk full" gains one and "Disk full." stays
    // as it is.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void reportError(const QString &message)
{
    if (const ErrorHandler &handler = currentHandler())
        handler(message);
    else
        showErrorBox(message);
}

ErrorHandler setErrorHandler(ErrorHandler handler)
{
    // Returns the earlier handler so a caller can put it back; an empty one brings back the box.
    return std::exchange(currentHandler(), std::move(handler));
}

} // namespace app
