// Top-level widgets on screen besides the one expected: boxes, dialogs, windows.
#pragma once

#include <QApplication>
#include <QList>
#include <QWidget>

namespace testsupport {

inline QList<QWidget *> otherWindows(const QWidget *expected)
{
    QList<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != expected && widget->isVisible())
            shown << widget;
    }
    return shown;
}

} // namespace testsupport
