// Watches a page's renderer: a tiny question every few seconds, which the renderer's main
// thread answers and page scripts cannot touch. A renderer that answers none of them and
// finishes no load for a while is stuck (a page stuck in its own script never gets to answer).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace browser {

namespace engine {
class WebView;
}

class RenderWatch : public QObject
{
    Q_OBJECT
public:
    struct Periods
    {
        std::chrono::milliseconds probe{2000};
        std::chrono::milliseconds patience{10000}; // silence before the renderer counts as stuck
    };

    // Parented to `view`; the default periods until setPeriods().
    explicit RenderWatch(engine::WebView *view);

    void setPeriods(const Periods &periods);
    const Periods &periods() const { return m_periods; }

Q_SIGNALS:
    // The renderer has not answered for `patience`. Emitted once; watching then starts over.
    void stuck();

private:
    void probe();
    // The renderer was alive at `at` (ms on m_clock).
    void aliveAt(qint64 at);
    void deadlineReached();

    QPointer<engine::WebView> m_view;
    Periods m_periods;
    QTimer m_probeTimer;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    qint64 m_lastAlive = 0;
    bool m_graceGiven = false;
};

} // namespace browser
