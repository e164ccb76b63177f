#include "browser/renderwatch.h"

#include "browser/engine/webview.h"

#include <algorithm>

namespace browser {

RenderWatch::RenderWatch(engine::WebView *view)
    : QObject(view)
    , m_view(view)
{
    m_clock.start();
    m_probeTimer.setTimerType(Qt::PreciseTimer);
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_deadline.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &RenderWatch::probe);
    connect(&m_deadline, &QTimer::timeout, this, &RenderWatch::deadlineReached);
    connect(view, &engine::WebView::loadFinished, this, [this](bool ok) {
        if (ok)
            aliveAt(m_clock.elapsed());
    });
    // A new renderer (or none) has nothing to answer for yet; neither has one that died.
    connect(view, &engine::WebView::rendererChanged, this, [this] { aliveAt(m_clock.elapsed()); });
    connect(view, &engine::WebView::rendererEnded, this, [this] { aliveAt(m_clock.elapsed()); });
    setPeriods(Periods());
}

void RenderWatch::setPeriods(const Periods &periods)
{
    m_periods = periods;
    m_probeTimer.start(m_periods.probe);
    aliveAt(m_clock.elapsed());
}

void RenderWatch::probe()
{
    if (!m_view || !m_view->hasRenderer()) {
        aliveAt(m_clock.elapsed());
        return;
    }
    // The answer says the renderer was alive when asked: silence is counted from the last
    // question it answered. Answers can come after this object is gone.
    const qint64 askedAt = m_clock.elapsed();
    QPointer<RenderWatch> self(this);
    m_view->probe([self, askedAt] {
        if (self)
            self->aliveAt(askedAt);
    });
}

void RenderWatch::aliveAt(qint64 at)
{
    if (at < m_lastAlive)
        return;
    m_lastAlive = at;
    m_graceGiven = false;
    const qint64 due = m_lastAlive + qint64(m_periods.patience.count());
    m_deadline.start(int(std::max<qint64>(0, due - m_clock.elapsed())));
}

void RenderWatch::deadlineReached()
{
    const qint64 now = m_clock.elapsed();
    if (!m_view || !m_view->hasRenderer()) {
        aliveAt(now);
        return;
    }
    // Much later than due: this thread was held up, and answers may be queued behind it.
    const qint64 late = now - (m_lastAlive + qint64(m_periods.patience.count()));
    if (late > qint64(m_periods.probe.count()) && !m_graceGiven) {
        m_graceGiven = true;
        probe();
        m_deadline.start(m_periods.probe);
        return;
    }
    aliveAt(now);
    Q_EMIT stuck();
}

} // namespace browser
