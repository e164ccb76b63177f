// Memory of a process and everything it started (the browser engine's helper processes),
// read from /proc: proportional set size (PSS) from smaps_rollup, so pages shared between
// the processes count once in the sum.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

namespace proctree {

struct ProcessMemory
{
    int pid;
    QString kind; // browser, or the helper's --type; zygote-child for what a zygote forked
    qint64 pssKb;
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

// `root` and all its descendants.
inline std::vector<ProcessMemory> processTree(int root)
{
    std::multimap<int, int> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (numeric)
            children.emplace(parentOf(pid), pid);
    }
    std::vector<ProcessMemory> tree;
    std::vector<std::pair<int, QString>> pending{{root, QString()}}; // pid, parent's kind
    while (!pending.empty()) {
        const auto [pid, parentKind] = pending.back();
        pending.pop_back();
        QString kind = kindOf(pid);
        // What a zygote forks keeps the zygote's command line: renderers, mostly.
        if (parentKind == QLatin1String("zygote") || parentKind == QLatin1String("zygote-child"))
            kind = QStringLiteral("zygote-child");
        tree.push_back({pid, kind, pssKbOf(pid)});
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back({it->second, kind});
    }
    return tree;
}

inline qint64 totalPssKb(const std::vector<ProcessMemory> &tree)
{
    qint64 sum = 0;
    for (const ProcessMemory &process : tree)
        sum += process.pssKb;
    return sum;
}

} // namespace proctree
