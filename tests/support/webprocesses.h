// WebKitGTK's web processes under this test program, found through the process tree: WebKit
// names none (they run in its sandbox, a few levels down).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

namespace testsupport {

inline QList<qint64> webProcesses()
{
    QHash<qint64, qint64> parents;
    QHash<qint64, QByteArray> names;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        names.insert(pid, line.mid(open + 1, close - open - 1));
        parents.insert(pid, line.mid(close + 2).split(' ').value(1).toLongLong());
    }
    QList<qint64> found;
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (!it.value().startsWith("WebKitWebProces"))
            continue;
        for (qint64 up = parents.value(it.key()); up > 1; up = parents.value(up)) {
            if (up == QCoreApplication::applicationPid()) {
                found << it.key();
                break;
            }
        }
    }
    return found;
}

} // namespace testsupport
