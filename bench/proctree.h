// Memory of a process and everything it started (the browser engine's helper processes),
// read from /proc. Shared by the memory benchmarks.
//
// PSS (smaps_rollup) shares each page among all processes that map it, so other programs
// using the engine's libraries at the same time (another test run) make it read low and
// vary. uniqueResidentKb() counts each resident physical page of the tree once (frames
// from /proc/PID/pagemap, which needs root): the tree's PSS as it would be if it ran alone.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <unistd.h>

namespace proctree {

struct ProcessMemory
{
    int pid;
    QString kind; // browser, or the helper's --type
    qint64 pssKb = 0;
};

inline qint64 pssKbOf(int pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0; // gone meanwhile
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Appends the physical frame numbers of the resident pages of one process. Only mappings
// with resident pages are read: the engine reserves many gigabytes it never touches.
inline void appendFrames(int pid, std::vector<quint64> &frames)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    const quint64 pageSize = quint64(sysconf(_SC_PAGESIZE));
    quint64 start = 0;
    quint64 end = 0;
    std::vector<quint64> entries;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's header starts with its range "start-end"; its fields start with "Name:".
        const qsizetype space = line.indexOf(' ');
        const qsizetype dash = line.left(space).indexOf('-');
        if (dash > 0 && !line.left(space).contains(':')) {
            start = line.left(dash).toULongLong(nullptr, 16);
            end = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            continue;
        }
        if (!line.startsWith("Rss:") || line.mid(4).trimmed().split(' ').value(0).toLongLong() == 0)
            continue;
        for (quint64 page = start / pageSize; page < end / pageSize;) {
            const quint64 count = std::min<quint64>(end / pageSize - page, 1 << 16);
            entries.resize(count);
            if (!pagemap.seek(qint64(page * sizeof(quint64))))
                break;
            const qint64 bytes = pagemap.read(reinterpret_cast<char *>(entries.data()),
                                              qint64(count * sizeof(quint64)));
            if (bytes <= 0)
                break;
            for (qint64 i = 0; i < bytes / qint64(sizeof(quint64)); ++i) {
                const quint64 entry = entries[size_t(i)];
                const quint64 frame = entry & ((quint64(1) << 55) - 1);
                if ((entry >> 63) & 1 && frame != 0) // present; frame 0 means no permission
                    frames.push_back(frame);
            }
            page += count;
        }
    }
}

// Resident memory of the tree with every physical page counted once; -1 without the
// permission to see frame numbers.
inline qint64 uniqueResidentKb(const std::vector<ProcessMemory> &tree)
{
    std::vector<quint64> frames;
    for (const ProcessMemory &process : tree)
        appendFrames(process.pid, frames);
    if (frames.empty())
        return -1;
    std::sort(frames.begin(), frames.end());
    const auto unique = std::unique(frames.begin(), frames.end()) - frames.begin();
    return qint64(unique) * qint64(sysconf(_SC_PAGESIZE)) / 1024;
}

inline qint64 totalPssKb(const std::vector<ProcessMemory> &tree)
{
    qint64 sum = 0;
    for (const ProcessMemory &process : tree)
        sum += process.pssKb;
    return sum;
}

inline int parentOf(int pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toInt() : -1;
}

inline QString kindOf(int pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (const QByteArray &argument : file.readAll().split('\0')) {
        if (argument.startsWith("--type="))
            return QString::fromLatin1(argument.mid(7));
    }
    return QStringLiteral("browser");
}

inline std::vector<int> allProcesses()
{
    std::vector<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (numeric)
            pids.push_back(pid);
    }
    return pids;
}

// `root` and all its descendants.
inline std::vector<ProcessMemory> processTree(int root)
{
    std::multimap<int, int> children;
    for (int pid : allProcesses())
        children.emplace(parentOf(pid), pid);
    std::vector<ProcessMemory> tree;
    std::vector<std::pair<int, QString>> pending{{root, QString()}}; // pid, parent's kind
    while (!pending.empty()) {
        const auto [pid, parentKind] = pending.back();
        pending.pop_back();
        // What a zygote forks keeps the zygote's command line: renderers, mostly.
        QString kind = kindOf(pid);
        if (parentKind == QLatin1String("zygote"))
            kind = QStringLiteral("zygote-child");
        tree.push_back({pid, kind, pssKbOf(pid)});
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back({it->second, kind});
    }
    return tree;
}

// Engine helper processes of other programs (they share our libraries' pages).
inline int foreignEngineProcesses(const std::vector<ProcessMemory> &ours)
{
    int count = 0;
    for (int pid : allProcesses()) {
        if (std::any_of(ours.begin(), ours.end(), [&](const auto &p) { return p.pid == pid; }))
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("QtWebEngineProcess"))
            ++count;
    }
    return count;
}

} // namespace proctree
