// When to load a page again after its renderer died: soon after a single crash, ever later
// for a page that keeps crashing, and never more than a few times within a window of time.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace browser {

class CrashBackoff
{
public:
    using Clock = std::chrono::steady_clock;
    struct Periods
    {
        std::chrono::milliseconds first{1000};   // delay after a lone crash; doubles per crash
        std::chrono::milliseconds longest{60000};
        int reloadsPerWindow = 4;                 // automatic reloads within any `window`
        std::chrono::milliseconds window{60000};
        std::chrono::milliseconds calm{60000};    // up this long after a reload: start over
    };

    CrashBackoff();
    explicit CrashBackoff(const Periods &periods) : m_periods(periods) { }

    // A renderer died at `now`: the delay before the automatic reload, which is counted.
    std::chrono::milliseconds delayAfterCrash(Clock::time_point now);

private:
    Periods m_periods;
    int m_streak = 0;
    std::optional<Clock::time_point> m_lastReload;
    std::deque<Clock::time_point> m_reloads; // within the last window, oldest first
};

} // namespace browser
