#include "browser/loadpacer.h"

#include <utility>

namespace browser {

namespace {

// A script address runs in the page shown: no request, nothing to wait for.
bool isScript(const QUrl &url)
{
    return url.scheme() == QLatin1String("javascript");
}

} // namespace

LoadPacer::LoadPacer(std::function<void(const QUrl &)> start, QObject *parent,
                     std::chrono::milliseconds patience)
    : QObject(parent)
    , m_start(std::move(start))
{
    m_patience.setSingleShot(true);
    m_patience.setInterval(patience);
    connect(&m_patience, &QTimer::timeout, this, &LoadPacer::answered);
}

void LoadPacer::ask(const QUrl &url)
{
    if (m_underway || !m_waiting.isEmpty()) {
        m_waiting.append(url);
        if (m_waiting.size() > maxWaiting)
            m_waiting.removeFirst();
        return;
    }
    if (!isScript(url)) {
        m_underway = true;
        m_patience.start();
    }
    m_start(url);
}

void LoadPacer::answered()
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
        if (!m_underway)
            startNext();
    });
}

void LoadPacer::startNext()
{
    while (!m_underway && !m_waiting.isEmpty()) {
        const QUrl url = m_waiting.takeFirst();
        if (!isScript(url)) {
            m_underway = true;
            m_patience.start();
        }
        m_start(url);
    }
}

void LoadPacer::clear()
{
    m_waiting.clear();
    m_underway = false;
    m_patience.stop();
}

std::optional<QUrl> LoadPacer::lastWaiting() const
{
    if (m_waiting.isEmpty())
        return std::nullopt;
    return m_waiting.last();
}

} // namespace browser
