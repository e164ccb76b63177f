/*
 * Turns each renderer crash into a wait before the next reload, under two limits: a delay that
 * doubles with the streak, and a cap on reloads in a sliding window. The planned reload time is
 * recorded at once, and later calls measure from it.
 */
#include "browser/crashbackoff.h"

#include <algorithm>

namespace browser {

CrashBackoff::CrashBackoff() : CrashBackoff(Periods()) { }

std::chrono::milliseconds CrashBackoff::delayAfterCrash(Clock::time_point now)
{
    using std::chrono::milliseconds;
    if (m_lastReload && now - *m_lastReload >= m_periods.calm)
        m_streak = 0;

    milliseconds delay = m_periods.first;
    for (int i = 0; i < m_streak && delay < m_periods.longest; ++i)
        delay *= 2;
    delay = std::min(delay, m_periods.longest);
    ++m_streak;

    Clock::time_point reloadAt = now + delay;
    while (!m_reloads.empty() && m_reloads.front() + m_periods.window <= reloadAt)
        m_reloads.pop_front();
    // With the defaults, reloads at 1, 3, 7 and 15 s fill the window, so a crash at 15 s waits
    // until 61 s, not 31 s.
    if (m_periods.reloadsPerWindow > 0
        && int(m_reloads.size()) >= m_periods.reloadsPerWindow) {
        // Wait until the oldest reload that counts has left the window.
        reloadAt = m_reloads[m_reloads.size() - std::size_t(m_periods.reloadsPerWindow)]
                + m_periods.window;
        while (!m_reloads.empty() && m_reloads.front() + m_periods.window <= reloadAt)
            m_reloads.pop_front();
    }
    m_reloads.push_back(reloadAt);
    m_lastReload = reloadAt;
    return std::chrono::ceil<milliseconds>(reloadAt - now);
}

} // namespace browser
