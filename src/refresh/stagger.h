// When slots started together begin their count: those of one pane one after the other,
// spread evenly over the shortest of their intervals, so their loads take turns on screen
// instead of falling in the same instant. Each then loads one interval after its last.
#pragma once

#include <QList>
#include <QtGlobal>

#include <chrono>

namespace refresh {

struct StaggeredSlot
{
    int number;      // 1..8
    qint32 interval; // the interval text's value
};

struct StaggeredStart
{
    int number;
    std::chrono::milliseconds delay; // after the start asked for
};

// The ticks from one load of a slot to its next: its interval, and one for an interval below
// 1 (each tick loads; the lowest of all loads much later, spread as if by one tick).
qint64 ticksBetweenLoads(qint32 interval);

// The delay of each slot's start, in the order given; `tick` is the slots' tick period.
// The first slot of each pane starts at once.
QList<StaggeredStart> staggeredStarts(const QList<StaggeredSlot> &slots,
                                      std::chrono::milliseconds tick);

} // namespace refresh
