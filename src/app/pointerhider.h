// Hides the mouse pointer over Torvelle's windows once it has been still for a while, and shows
// it again at its first move: a wall screen shows its pages, not an arrow left in the middle.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>

#include <chrono>
#include <functional>

class QTimer;

namespace app {

class PointerHider : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<QPoint()> position;
        std::function<void(bool hidden)> setHidden;
    };
    // The position is polled: over an embedded page (WebKitGTK's own X window) the window
    // gets no pointer events.
    PointerHider(Hooks hooks, std::chrono::milliseconds still, QObject *parent = nullptr,
                 std::chrono::milliseconds poll = std::chrono::milliseconds(200));
    // The real pointer; the cursor of Qt's windows and of the engine's.
    explicit PointerHider(QObject *parent = nullptr);
    ~PointerHider() override;

    bool isHidden() const { return m_hidden; }

private:
    void look();

    Hooks m_hooks;
    std::chrono::milliseconds m_still;
    QTimer *m_poll;
    QPoint m_last;
    QElapsedTimer m_sinceMove;
    bool m_hidden = false;
};

} // namespace app
