// How much memory a pane's renderer may hold. An engine that keeps what a page's earlier
// loads left behind grows without end on a page refreshed every few seconds; past its
// budget the renderer is replaced by a fresh one, right after a load of the slot has been
// shown (the user sees a reload, as at every refresh), or at once when it is far past.
// A page that keeps coming back over its budget is replaced ever less often, as a crashing
// one is reloaded (CrashBackoff).
#pragma once

#include "browser/crashbackoff.h"

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace browser {

class MemoryBudget
{
public:
    using Clock = std::chrono::steady_clock;

    struct Periods
    {
        std::chrono::milliseconds check{10000}; // how often the renderer's memory is read
        qint64 budgetKiB = 0;                    // 0: forMachine()
        int farPastFactor = 2;                   // this many budgets: replaced at once
        // After a replacement the next waits 1, 2, 4… minutes, up to half an hour, while
        // they come within 10 minutes of each other.
        CrashBackoff::Periods backoff{std::chrono::minutes(1), std::chrono::minutes(30), 0,
                                      std::chrono::minutes(10), std::chrono::minutes(10)};
    };

    enum class Action {
        Keep,
        ReplaceAfterShownLoad, // once a load of the slot has been shown
        ReplaceNow,
    };

    MemoryBudget();
    explicit MemoryBudget(const Periods &periods);

    // A renderer's budget on a machine of `machineKiB`: a sixteenth of it, at least 512 MiB.
    static qint64 forMachine(qint64 machineKiB);
    // The machine's memory (MemTotal), 0 if unknown.
    static qint64 machineKiB();
    // What a process holds in memory (its resident set), 0 if it is gone.
    static qint64 residentKiB(qint64 pid);

    const Periods &periods() const { return m_periods; }
    qint64 budgetKiB() const { return m_periods.budgetKiB; }

    // The renderer holds `kib` at `now`. What to do: Keep while it is within its budget, or
    // while a replacement made for memory still holds the next one back.
    Action measured(qint64 kib, Clock::time_point now);
    // The renderer was replaced at `now`: the next replacement waits as the back-off says.
    void replaced(Clock::time_point now);
    // How long, from `now`, the back-off still holds replacements back.
    std::chrono::milliseconds heldBackFor(Clock::time_point now) const;

private:
    Periods m_periods;
    CrashBackoff m_backoff;
    std::optional<Clock::time_point> m_nextAllowed;
};

} // namespace browser
