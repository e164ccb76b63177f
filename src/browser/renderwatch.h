// Watches a page's renderer: a tiny question every few seconds, which the renderer's main
// thread answers and page scripts cannot touch. A renderer that answers none of them and
// finishes no load for a while is stuck (a page stuck in its own script never gets to answer).
// A pane with a load due cannot wait that long: the watch also tells how long the renderer
// has left a question unanswered, and says when that reaches a second.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>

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
        // Silence before a renderer that holds up a load due counts as stuck.
        std::chrono::milliseconds loadPatience{1000};
    };

    // Parented to `view`; the default periods until setPeriods().
    explicit RenderWatch(engine::WebView *view);

    void setPeriods(const Periods &periods);
    const Periods &periods() const { return m_periods; }

    // Asks the renderer now, unless a question is already waiting for its answer or the
    // renderer was heard from within half the load patience.
    void askNow();
    // How long the renderer has left a question unanswered: 0 while none waits, and for a
    // renderer that has not answered since it started (it may be starting still).
    std::chrono::milliseconds silence() const;

Q_SIGNALS:
    // The renderer has not answered for `patience`. Emitted once; watching then starts over.
    void stuck();
    // The renderer has left a question unanswered for `loadPatience`; once per silence.
    void silentForLoad();

private:
    void probe();
    // The renderer was alive at `at` (ms on m_clock).
    void aliveAt(qint64 at);
    void deadlineReached();
    void followSilence();
    void loadDeadlineReached();

    QPointer<engine::WebView> m_view;
    Periods m_periods;
    QTimer m_probeTimer;
    QTimer m_deadline;
    QTimer m_loadDeadline;
    QElapsedTimer m_clock;
    qint64 m_lastAlive = 0;
    std::deque<qint64> m_unanswered; // when the questions still unanswered were asked
    bool m_answeredOnce = false; // since the renderer last ended or changed
    qint64 m_pid = 0;
    qint64 m_silenceWatched = -1; // the question the silence is counted from
    qint64 m_silenceTold = -1;    // the one silentForLoad() was emitted for
    bool m_loadGraceGiven = false;
    bool m_graceGiven = false;
};

} // namespace browser
