#include "browser/loadpacer.h"

#include <utility>

namespace browser {

LoadPacer::LoadPacer(std::function<void(const QUrl &, quint64)> start, QObject *parent,
                     std::chrono::milliseconds patience)
    : QObject(parent)
    , m_start(std::move(start))
{
    m_patience.setSingleShot(true);
    m_patience.setInterval(patience);
    connect(&m_patience, &QTimer::timeout, this, &LoadPacer::patienceOver);
}

void LoadPacer::ask(const QUrl &url, quint64 id)
{
    // A script address runs in the page shown, at once, as the engine runs it: no request,
    // no end to wait for.
    if (url.scheme() == QLatin1String("javascript")) {
        m_start(url, id);
        return;
    }
    queue({url, id});
}

void LoadPacer::askYielding(const QUrl &url)
{
    queue({url, 0, true});
}

void LoadPacer::queue(const Load &load)
{
    if (m_underway || !m_waiting.isEmpty()) {
        m_waiting.append(load);
        if (m_waiting.size() > maxWaiting)
            m_waiting.removeFirst();
        return;
    }
    start(load);
}

void LoadPacer::patienceOver()
{
    ++m_unended;
    release();
}

void LoadPacer::loadEnded()
{
    m_unended = 0;
    release();
}

void LoadPacer::letGo()
{
    m_unended = unendedBeforeLetGo;
    release();
}

void LoadPacer::release()
{
    m_underway = false;
    m_patience.stop();
    if (m_waiting.isEmpty() || m_nextQueued)
        return;
    // Not from within the engine's signal, and after whatever the pane does with the end of
    // the load (a notice page) has been done: the waiting load replaces that.
    m_nextQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_nextQueued = false;
        startNext();
    });
}

void LoadPacer::start(const Load &load)
{
    if (!load.yields && m_unended < unendedBeforeLetGo) {
        m_underway = true;
        m_patience.start();
    }
    m_start(load.url, load.id);
}

void LoadPacer::startNext()
{
    while (!m_underway && !m_waiting.isEmpty())
        start(m_waiting.takeFirst());
}

void LoadPacer::clear()
{
    m_waiting.clear();
    m_underway = false;
    m_unended = 0;
    m_patience.stop();
}

void LoadPacer::hold()
{
    m_underway = true;
    m_patience.start();
}

void LoadPacer::askAgainFirst(const QUrl &url, quint64 id)
{
    // Of more than fit, the oldest gives way, as when asked.
    if (m_waiting.size() < maxWaiting)
        m_waiting.prepend({url, id});
    if (!m_underway)
        release();
}

std::optional<QUrl> LoadPacer::lastWaiting() const
{
    if (m_waiting.isEmpty())
        return std::nullopt;
    return m_waiting.last().url;
}

} // namespace browser
