#include "refresh/stagger.h"

#include "refresh/slottable.h"

#include <algorithm>
#include <array>

namespace refresh {

qint64 ticksBetweenLoads(qint32 interval)
{
    return std::max<qint64>(interval, 1);
}

QList<StaggeredStart> staggeredStarts(const QList<StaggeredSlot> &slots,
                                      std::chrono::milliseconds tick)
{
    constexpr int panes = 2;
    std::array<qsizetype, panes> count{};
    std::array<qint64, panes> shortest{};
    const auto paneOf = [](int number) { return slotTable.at(size_t(number - 1)).pane; };
    for (const StaggeredSlot &slot : slots) {
        const int pane = paneOf(slot.number);
        const qint64 ticks = ticksBetweenLoads(slot.interval);
        shortest[size_t(pane)] = count[size_t(pane)]++ == 0 ? ticks
                                                            : std::min(shortest[size_t(pane)], ticks);
    }
    QList<StaggeredStart> starts;
    std::array<qsizetype, panes> placed{};
    for (const StaggeredSlot &slot : slots) {
        const size_t pane = size_t(paneOf(slot.number));
        // The k-th of n starts k/n of the shortest interval later.
        const qint64 span = shortest[pane] * qint64(tick.count());
        starts.append({slot.number,
                       std::chrono::milliseconds(span * placed[pane]++ / count[pane])});
    }
    return starts;
}

} // namespace refresh
