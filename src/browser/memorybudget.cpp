/*
 * Turns readings from /proc into a decision on whether a renderer stays or is replaced. The
 * constructor settles the budget, and measured() compares a reading with it without changing any
 * state. Only replaced() starts the waiting time, so a caller that ends a renderer for its memory
 * must report it there.
 */
#include "browser/memorybudget.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>

namespace browser {

namespace {

constexpr qint64 floorKiB = 512 * 1024;
constexpr qint64 machineShare = 16;

// A "Name:   123 kB" line of a /proc file.
qint64 kibFrom(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // "VmRSS:   2048 kB" gives 2048; a value that is no number gives 0, which measured()
        // answers with Keep.
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

MemoryBudget::MemoryBudget() : MemoryBudget(Periods()) { }

MemoryBudget::MemoryBudget(const Periods &periods)
    : m_periods(periods)
    , m_backoff(periods.backoff)
{
    if (m_periods.budgetKiB <= 0)
        m_periods.budgetKiB = forMachine(machineKiB());
    m_periods.farPastFactor = std::max(1, m_periods.farPastFactor);
}

// 16 GiB gives 1 GiB; below 8 GiB, or at 0 for unknown, the floor applies.
qint64 MemoryBudget::forMachine(qint64 machineKiB)
{
    return std::max(floorKiB, machineKiB / machineShare);
}

qint64 MemoryBudget::machineKiB()
{
    return kibFrom(QStringLiteral("/proc/meminfo"), "MemTotal:");
}

qint64 MemoryBudget::residentKiB(qint64 pid)
{
    // status, unlike smaps, can be read of a sandboxed process that forbids being traced.
    return pid > 0 ? kibFrom(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:") : 0;
}

MemoryBudget::Action MemoryBudget::measured(qint64 kib, Clock::time_point now)
{
    if (kib <= m_periods.budgetKiB)
        return Action::Keep;
    if (m_nextAllowed && now < *m_nextAllowed)
        return Action::Keep;
    // With a budget of 1000 and a factor of 2, 2000 still waits for a shown load and 2001 does
    // not.
    if (kib > m_periods.budgetKiB * m_periods.farPastFactor)
        return Action::ReplaceNow;
    return Action::ReplaceAfterShownLoad;
}

void MemoryBudget::replaced(Clock::time_point now)
{
    m_nextAllowed = now + m_backoff.delayAfterCrash(now);
}

std::chrono::milliseconds MemoryBudget::heldBackFor(Clock::time_point now) const
{
    if (!m_nextAllowed || *m_nextAllowed <= now)
        return std::chrono::milliseconds(0);
    // Rounded up, so a rest of less than a millisecond does not read as 0, which means no wait.
    return std::chrono::ceil<std::chrono::milliseconds>(*m_nextAllowed - now);
}

} // namespace browser
