#include "browser/loglimit.h"

namespace browser {

bool LogLimit::admits(Kind kind, const QString &text, Clock::time_point now)
{
    if (m_written.contains(text))
        return false;
    std::optional<Clock::time_point> &last = m_lastWritten[std::size_t(kind)];
    if (last && now - *last < m_period)
        return false;
    last = now;
    // Bounded: at most one new text per kind and period gets here, but a run is long.
    if (m_written.size() >= 256)
        m_written.clear();
    m_written.insert(text);
    return true;
}

} // namespace browser
