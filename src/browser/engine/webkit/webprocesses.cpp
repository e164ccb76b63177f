/*
 * Finds, through /proc, which children of this process are or start WebKit web processes, and
 * records which owner holds each one. A caller takes the set from launchers(), has unclaimed()
 * strike out those already held, and claims one that is left. webProcessOf() then leads from that
 * launcher down to the web process itself. The claims are one table shared by the whole program,
 * with no lock around it.
 */
#include "browser/engine/webkit/webprocesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

namespace browser::engine::webprocesses {

namespace {

QByteArray readProc(qint64 pid, const char *what)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Children of `pid`, from each of its threads' lists.
QList<qint64> childrenOf(qint64 pid)
{
    // The kernel lists a child under the thread that started it, so reading the main thread's list
    // alone would miss some.
    QList<qint64> found;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : file.readAll().split(' ')) {
            // The piece after a trailing space converts to 0 and is dropped here.
            if (const qint64 number = child.trimmed().toLongLong(); number > 0)
                found << number;
        }
    }
    return found;
}

QByteArray nameOf(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    // A name may itself hold parentheses, so it ends at the last one: "7 (a) b) S" gives "a) b".
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    return open < 0 || close < open ? QByteArray() : stat.mid(open + 1, close - open - 1);
}

bool startsWebProcess(qint64 pid)
{
    // bubblewrap's arguments end in the web process's path and its own.
    for (const QByteArray &argument : readProc(pid, "cmdline").split('\0')) {
        if (argument.endsWith("/WebKitWebProcess"))
            return true;
    }
    return false;
}

QHash<qint64, const void *> &claims()
{
    static QHash<qint64, const void *> all;
    return all;
}

} // namespace

QSet<qint64> launchers()
{
    QSet<qint64> found;
    for (const qint64 child : childrenOf(QCoreApplication::applicationPid())) {
        if (startsWebProcess(child))
            found.insert(child);
    }
    return found;
}

qint64 webProcessOf(qint64 launcher)
{
    qint64 pid = launcher;
    // Looks at the launcher and at most three generations below it, following the first child each
    // time.
    for (int depth = 0; pid > 0 && depth < 4; ++depth) {
        if (nameOf(pid).startsWith("WebKitWebProces")) // as the kernel cuts it
            return pid;
        const QList<qint64> children = childrenOf(pid);
        pid = children.isEmpty() ? 0 : children.first();
    }
    return 0;
}

void claim(qint64 launcher, const void *owner)
{
    // An owner holds one launcher at most; claiming another gives up the first.
    release(owner);
    claims().insert(launcher, owner);
}

void release(const void *owner)
{
    claims().removeIf([owner](const auto &each) { return each.value() == owner; });
}

QSet<qint64> unclaimed(const QSet<qint64> &current)
{
    // Claims on launchers not in `current` are forgotten for good, so `current` must be the full
    // set.
    claims().removeIf([&current](const auto &each) { return !current.contains(each.key()); });
    QSet<qint64> left = current;
    for (auto it = claims().cbegin(); it != claims().cend(); ++it)
        left.remove(it.key());
    return left;
}

} // namespace browser::engine::webprocesses
