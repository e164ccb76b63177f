#include "browser/renderwatch.h"

#include "browser/engine/webview.h"

#include <algorithm>
#include <utility>

namespace browser {

namespace {

// Questions kept for the silence; the oldest one is what counts.
constexpr std::size_t maxUnanswered = 64;

} // namespace

RenderWatch::RenderWatch(engine::WebView *view)
    : QObject(view)
    , m_view(view)
{
    m_clock.start();
    m_probeTimer.setTimerType(Qt::PreciseTimer);
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_deadline.setSingleShot(true);
    m_loadDeadline.setTimerType(Qt::PreciseTimer);
    m_loadDeadline.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &RenderWatch::probe);
    connect(&m_deadline, &QTimer::timeout, this, &RenderWatch::deadlineReached);
    connect(&m_loadDeadline, &QTimer::timeout, this, &RenderWatch::loadDeadlineReached);
    connect(view, &engine::WebView::loadFinished, this, [this](bool ok) {
        if (ok) {
            m_answeredOnce = true;
            aliveAt(m_clock.elapsed());
        }
    });
    // A new renderer (or none) has nothing to answer for yet; neither has one that died.
    // WebKitGTK also tells a committed load so, from the renderer itself: a question asked
    // now finds a page that hangs as it is parsed.
    connect(view, &engine::WebView::rendererChanged, this, [this] {
        // Another process may be starting still: its silence counts once it has answered.
        const qint64 pid = m_view ? m_view->rendererPid().value_or(0) : 0;
        if (pid != std::exchange(m_pid, pid))
            m_answeredOnce = false;
        aliveAt(m_clock.elapsed());
        if (m_unanswered.empty())
            probe();
    });
    connect(view, &engine::WebView::rendererEnded, this, [this] {
        m_answeredOnce = false;
        m_unanswered.clear();
        aliveAt(m_clock.elapsed());
    });
    setPeriods(Periods());
}

void RenderWatch::setPeriods(const Periods &periods)
{
    m_periods = periods;
    m_probeTimer.start(m_periods.probe);
    aliveAt(m_clock.elapsed());
}

void RenderWatch::askNow()
{
    // A renderer heard from a moment ago is not asked again.
    const qint64 quiet = m_clock.elapsed() - m_lastAlive;
    if (m_unanswered.empty() && quiet >= qint64(m_periods.loadPatience.count()) / 2)
        probe();
}

std::chrono::milliseconds RenderWatch::silence() const
{
    if (!m_answeredOnce || m_unanswered.empty())
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(m_clock.elapsed() - m_unanswered.front());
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
    if (m_unanswered.size() >= maxUnanswered)
        m_unanswered.pop_back();
    m_unanswered.push_back(askedAt);
    followSilence();
    QPointer<RenderWatch> self(this);
    m_view->probe([self, askedAt] {
        if (!self)
            return;
        self->m_answeredOnce = true;
        self->aliveAt(askedAt);
    });
}

void RenderWatch::aliveAt(qint64 at)
{
    // Questions asked before are answered too: a renderer answers in turn.
    while (!m_unanswered.empty() && m_unanswered.front() <= at)
        m_unanswered.pop_front();
    followSilence();
    if (at < m_lastAlive)
        return;
    m_lastAlive = at;
    m_graceGiven = false;
    const qint64 due = m_lastAlive + qint64(m_periods.patience.count());
    m_deadline.start(int(std::max<qint64>(0, due - m_clock.elapsed())));
}

void RenderWatch::followSilence()
{
    if (!m_answeredOnce || m_unanswered.empty()) {
        m_loadDeadline.stop();
        return;
    }
    // Once per silence: a question asked later does not move it.
    const qint64 since = m_unanswered.front();
    if (since == m_silenceTold)
        return;
    if (since != m_silenceWatched) {
        m_silenceWatched = since;
        m_loadGraceGiven = false;
    }
    const qint64 due = since + qint64(m_periods.loadPatience.count());
    m_loadDeadline.start(int(std::max<qint64>(0, due - m_clock.elapsed())));
}

void RenderWatch::loadDeadlineReached()
{
    if (silence() < m_periods.loadPatience) {
        followSilence();
        return;
    }
    // Much later than due: this thread was held up, and the answer may be queued behind it.
    const qint64 late = m_clock.elapsed()
        - (m_unanswered.front() + qint64(m_periods.loadPatience.count()));
    if (late > 250 && !std::exchange(m_loadGraceGiven, true)) {
        m_loadDeadline.start(50);
        return;
    }
    m_silenceTold = m_unanswered.front();
    Q_EMIT silentForLoad();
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
