// Top-level widgets on screen besides the one expected: boxes, dialogs, windows.
#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>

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

// Every window the display server put on the screen while this lives, even for a moment:
// what a box that was closed again at once leaves no other trace of.
class WindowsOnScreen : public QObject
{
public:
    WindowsOnScreen() { QCoreApplication::instance()->installEventFilter(this); }
    ~WindowsOnScreen() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Titles of the windows other than `expected` that were exposed.
    QStringList others(const QWidget *expected) const
    {
        QStringList titles;
        for (const auto &[window, title] : m_exposed) {
            if (!expected || window != expected->windowHandle())
                titles << title;
        }
        return titles;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType()) {
            auto *window = static_cast<QWindow *>(watched);
            // A box is a window of its own; the native windows of a window's own widgets
            // (a pane's picture over WebKitGTK's view makes some) are not.
            if (window->isExposed() && !window->parent())
                m_exposed.append({window, window->title()});
        }
        return false;
    }

private:
    QList<std::pair<QPointer<QWindow>, QString>> m_exposed;
};

} // namespace testsupport
