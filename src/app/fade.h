// Fades a window in or out by its opacity. Input to the window is not handled while a fade
// runs: during a fade-in it waits and is handled when the fade ends, during a fade-out (the
// window is going away) it is dropped.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>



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
    enum class Input { Held, Dropped };
    void run(qreal from, qreal to, Input input, std::function<void()> done);
    void handleHeldInput();
    void finishAtOnce(std::function<void()> done);

    struct HeldEvent
    {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
    };

    QPointer<QWidget> m_window;
    QPropertyAnimation *m_animation;
    bool m_animated;
    std::function<void()> m_done;
    Input m_input = Input::Dropped;
    std::vector<HeldEvent> m_held;
};

} // namespace app
