#include "app/skin.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

namespace app {

void applySkin(QApplication &application)
{
    QFile sheet(QStringLiteral(":/skin.qss"));
    // Without its style sheet the application still works, just unskinned.
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        application.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    application.setWindowIcon(QIcon(QStringLiteral(":/torvelle.svg")));
}

} // namespace app
