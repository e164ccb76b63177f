// WebKitGTK's web processes under this test program, found through the process tree: WebKit
// names none (they run in its sandbox, a few levels down).
#pragma once

#include "browser/engine/testing.h"
#include "browser/engine/webview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTest>

#include <memory>
#include <optional>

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

// Resident anonymous memory of a process, in KiB (0 when it is gone).
inline qint64 anonymousKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The process that runs `view`'s page, or 0. Where the engine names none (WebKitGTK), the page
// fills 64 MiB of its own, and the one web process under this program whose memory grew by
// that much is the page's.
inline qint64 rendererOf(browser::engine::WebView &view)
{
    if (view.rendererPid() > 0)
        return *view.rendererPid();
    const QList<qint64> candidates = webProcesses();
    QHash<qint64, qint64> before;
    for (const qint64 pid : candidates)
        before.insert(pid, anonymousKiB(pid));
    auto done = std::make_shared<std::optional<QVariant>>();
    browser::engine::testing::runScript(view, QStringLiteral("self.__rendererMark = new Uint8Array(64 << 20).fill(1); 1"),
                   [done](const QVariant &value) { *done = value; });
    QPointer<browser::engine::WebView> alive(&view);
    if (!QTest::qWaitFor([&] { return done->has_value() || !alive; }, 10000) || !alive)
        return 0;
    qint64 found = 0;
    for (const qint64 pid : candidates) {
        if (anonymousKiB(pid) - before.value(pid) >= 48 * 1024)
            found = found ? -1 : pid;
    }
    browser::engine::testing::runScript(view, QStringLiteral("delete self.__rendererMark; 1"), [](const QVariant &) {});
    return found > 0 ? found : 0;
}

} // namespace testsupport
