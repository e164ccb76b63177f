// Fades a window in or out by its opacity. Input to the window is held off while it runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

class QPropertyAnimation;
class QWidget;

namespace app {

class Fade : public QObject
{
    Q_OBJECT
public:
    Fade(QWidget *window, std::chrono::milliseconds duration);

    // Shows the window at opacity 0 and brings it to 1; `done` runs at the end.
    void fadeIn(std::function<void()> done);
    // Brings the window to opacity 0 and hides it; `done` runs at the end.
    void fadeOut(std::function<void()> done);
    bool isRunning() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void run(qreal from, qreal to, std::function<void()> done);

    QPointer<QWidget> m_window;
    QPropertyAnimation *m_animation;
    std::function<void()> m_done;
};

} // namespace app
