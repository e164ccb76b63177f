// Memory of a process and everything it started (the browser engine's helper processes),
// read from /proc. Shared by the memory benchmarks and the tests that run the app.
//
// PSS (smaps_rollup) shares each page among all processes that map it, so other programs
// using the engine's libraries at the same time (another test run) make it read low and
// vary. uniqueResidentKb() counts each resident physical page of the tree once (frames
// from /proc/PID/pagemap, which needs root): the tree's PSS as it would be if it ran alone.
// breakdown() splits that figure by process and by kind of memory.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include <unistd.h>

namespace proctree {

struct ProcessMemory
{
    int pid;
    QString kind; // browser, the helper's --type, zygote-unsandboxed, or renderer for what
                  // a zygote forked
    qint64 pssKb = 0;
    int parent = 0;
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

// Calls visit(entry, path) for each present page of one process, with its pagemap entry
// and the path of its mapping (empty for anonymous memory). Only mappings with resident
// pages are read: the engine reserves many gigabytes it never touches.
template<typename Visit>
void forEachResidentPage(int pid, Visit visit)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    const quint64 pageSize = quint64(sysconf(_SC_PAGESIZE));
    quint64 start = 0;
    quint64 end = 0;
    QByteArray path;
    std::vector<quint64> entries;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's header starts with its range "start-end"; its fields start with "Name:".
        const qsizetype space = line.indexOf(' ');
        const qsizetype dash = line.left(space).indexOf('-');
        if (dash > 0 && !line.left(space).contains(':')) {
            start = line.left(dash).toULongLong(nullptr, 16);
            end = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            // range perms offset device inode [path, which may hold spaces]
            qsizetype at = space;
            for (int field = 0; field < 4 && at >= 0; ++field) {
                while (at < line.size() && line.at(at) == ' ')
                    ++at;
                at = line.indexOf(' ', at);
            }
            path = at < 0 ? QByteArray() : line.mid(at).trimmed();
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
                if ((entries[size_t(i)] >> 63) & 1) // present
                    visit(entries[size_t(i)], path);
            }
            page += count;
        }
    }
}

inline quint64 frameOf(quint64 pagemapEntry)
{
    return pagemapEntry & ((quint64(1) << 55) - 1); // 0 without the permission to see it
}

// Appends the physical frame numbers of the resident pages of one process.
inline void appendFrames(int pid, std::vector<quint64> &frames)
{
    forEachResidentPage(pid, [&frames](quint64 entry, const QByteArray &) {
        if (const quint64 frame = frameOf(entry))
            frames.push_back(frame);
    });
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

// The fields of /proc/PID/stat after the command name (state first); empty when gone.
inline QList<QByteArray> statFields(int pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

inline int parentOf(int pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields.at(1).toInt() : -1;
}

// CPU time (user and system) a process has used so far, in milliseconds; -1 when it is gone.
inline double cpuMsOf(int pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline QList<QByteArray> commandLineOf(int pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\0');
}

inline QString kindOf(int pid)
{
    const QList<QByteArray> arguments = commandLineOf(pid);
    if (arguments.isEmpty())
        return QStringLiteral("?");
    // A helper that sets its process title has one string with spaces for its arguments.
    for (const QByteArray &argument : arguments) {
        for (const QByteArray &word : argument.split(' ')) {
            if (word.startsWith("--type="))
                return QString::fromLatin1(word.mid(7));
        }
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

// `root` and all its descendants, parents before their children.
inline std::vector<ProcessMemory> processTree(int root)
{
    std::multimap<int, int> children;
    for (int pid : allProcesses())
        children.emplace(parentOf(pid), pid);
    std::vector<ProcessMemory> tree;
    std::vector<std::pair<int, int>> pending{{root, 0}}; // pid, parent
    while (!pending.empty()) {
        const auto [pid, parent] = pending.front();
        pending.erase(pending.begin());
        QString kind = kindOf(pid);
        const auto [first, last] = children.equal_range(pid);
        if (kind == QLatin1String("zygote")) {
            // What a zygote forks keeps the zygote's command line. The zygote for helpers
            // without a sandbox says so; a forked process that forks nothing is a renderer
            // (with the sandbox on, the sandboxed zygote runs under a zygote of its own).
            const bool parentIsZygote = std::any_of(tree.begin(), tree.end(), [&](const auto &p) {
                return p.pid == parent && p.kind.startsWith(QLatin1String("zygote"));
            });
            if (commandLineOf(pid).join(' ').contains("--no-zygote-sandbox"))
                kind = QStringLiteral("zygote-unsandboxed");
            else if (parentIsZygote && first == last)
                kind = QStringLiteral("renderer");
        }
        tree.push_back({pid, kind, pssKbOf(pid), parent});
        for (auto it = first; it != last; ++it)
            pending.push_back({it->second, pid});
    }
    return tree;
}

// CPU time (user and system) a process and its living descendants have used so far, ms.
inline double treeCpuMs(int root)
{
    double total = 0;
    for (const ProcessMemory &process : processTree(root))
        total += std::max(0.0, cpuMsOf(process.pid));
    return total;
}

// Kinds of resident memory.
enum Kind { Anonymous, Libraries, OtherFiles, SharedMemory, KindCount };

inline const char *kindName(int kind)
{
    static const char *const names[] = {"anonymous", "libraries", "other files", "shared memory"};
    return names[kind];
}

// Anonymous: private pages (heaps, stacks, and the copied-on-write pages of libraries);
// libraries: code and data of the executable and .so files still shared with the file;
// other files: fonts, resource packs, ICU data, caches; shared memory: memfd, /dev/shm,
// System V segments and shared anonymous mappings.
inline Kind kindOfPage(quint64 pagemapEntry, const QByteArray &path, const QByteArray &executable)
{
    if (!((pagemapEntry >> 61) & 1)) // neither a file page nor shared anonymous memory
        return Anonymous;
    if (path.isEmpty() || path.startsWith("/memfd:") || path.startsWith("/dev/shm/")
        || path.startsWith("/SYSV") || path.startsWith("/dev/zero") || path.startsWith('['))
        return SharedMemory;
    const QByteArray file = path.endsWith(" (deleted)") ? path.chopped(10) : path;
    if (file == executable || file.endsWith(".so") || file.contains(".so."))
        return Libraries;
    return OtherFiles;
}

using KindsKb = std::array<double, KindCount>;

// The tree's memory with every resident page counted once, per process and kind: a page that
// n processes of the tree map counts 1/n to each (PSS within the tree). The rows sum to
// uniqueResidentKb(). Empty without the permission to see frame numbers.
inline std::vector<KindsKb> breakdown(const std::vector<ProcessMemory> &tree)
{
    std::vector<std::vector<std::pair<quint64, Kind>>> pages(tree.size());
    std::vector<quint64> all;
    for (size_t i = 0; i < tree.size(); ++i) {
        const QByteArray executable =
            QFileInfo(QStringLiteral("/proc/%1/exe").arg(tree[i].pid)).symLinkTarget().toLocal8Bit();
        auto &own = pages[i];
        forEachResidentPage(tree[i].pid, [&](quint64 entry, const QByteArray &path) {
            if (const quint64 frame = frameOf(entry))
                own.emplace_back(frame, kindOfPage(entry, path, executable));
        });
        // A page mapped twice in one process counts once for it.
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end(),
                              [](const auto &a, const auto &b) { return a.first == b.first; }),
                  own.end());
        for (const auto &page : own)
            all.push_back(page.first);
    }
    if (all.empty())
        return {};
    std::sort(all.begin(), all.end());
    const double pageKb = double(sysconf(_SC_PAGESIZE)) / 1024.0;
    std::vector<KindsKb> rows(tree.size(), KindsKb{});
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto &[frame, kind] : pages[i]) {
            const auto [first, last] = std::equal_range(all.begin(), all.end(), frame);
            rows[i][kind] += pageKb / double(last - first);
        }
    }
    return rows;
}

struct MappingMemory
{
    QByteArray name; // a file's name; "(written)" after it for its copied-on-write pages
    double kb = 0;   // each page of the tree counted once
    int processes = 0; // processes of the tree with pages of it
};

// The tree's memory with every resident page counted once, by what it maps: a library or
// other file by its name, the pages a process wrote of a library's data (relocations) apart,
// heaps and stacks, anonymous memory and shared memory. Largest first; empty without the
// permission to see frame numbers.
inline std::vector<MappingMemory> byMapping(const std::vector<ProcessMemory> &tree)
{
    std::map<quint64, QByteArray> frames; // a page shared by several names counts for the first
    std::map<QByteArray, std::vector<int>> holders;
    for (const ProcessMemory &process : tree) {
        forEachResidentPage(process.pid, [&](quint64 entry, const QByteArray &path) {
            const quint64 frame = frameOf(entry);
            if (!frame)
                return;
            const bool fileOrShared = (entry >> 61) & 1;
            QByteArray name = path.isEmpty() ? QByteArray(fileOrShared ? "shared anonymous" : "anonymous")
                                             : path.mid(path.lastIndexOf('/') + 1);
            if (name.endsWith(" (deleted)"))
                name.chop(10);
            if (!fileOrShared && !path.isEmpty() && !path.startsWith('['))
                name += " (written)";
            frames.emplace(frame, name);
            std::vector<int> &pids = holders[name];
            if (pids.empty() || pids.back() != process.pid)
                pids.push_back(process.pid);
        });
    }
    std::map<QByteArray, double> sums;
    const double pageKb = double(sysconf(_SC_PAGESIZE)) / 1024.0;
    for (const auto &[frame, name] : frames)
        sums[name] += pageKb;
    std::vector<MappingMemory> rows;
    for (const auto &[name, kb] : sums)
        rows.push_back({name, kb, int(holders[name].size())});
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.kb > b.kb; });
    return rows;
}

// Engine helper processes of other programs (they share our libraries' pages).
inline int foreignEngineProcesses(const std::vector<ProcessMemory> &ours)
{
    int count = 0;
    for (int pid : allProcesses()) {
        if (std::any_of(ours.begin(), ours.end(), [&](const auto &p) { return p.pid == pid; }))
            continue;
        if (commandLineOf(pid).value(0).contains("QtWebEngineProcess"))
            ++count;
    }
    return count;
}

} // namespace proctree
