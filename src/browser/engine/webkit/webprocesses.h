// Which web process runs a view's page. WebKitGTK names none: it starts each one (through
// its sandbox, bubblewrap, or directly) as a child of this process, from the main thread and
// while the call that needs it runs. A view that notes the children started during its own
// calls into the engine knows its process; the registry keeps two views from taking the
// same one.
#pragma once

#include <QSet>
#include <QtGlobal>

namespace browser::engine::webprocesses {

// This process's children that are, or start, a WebKit web process.
QSet<qint64> launchers();
// The web process itself under `launcher` (bubblewrap starts it two levels down), or 0.
qint64 webProcessOf(qint64 launcher);

// Claims of views on launchers, by an owner's address; a claim on a launcher that has gone
// is dropped.
void claim(qint64 launcher, const void *owner);
void release(const void *owner);
// Launchers nobody has claimed, of `current`.
QSet<qint64> unclaimed(const QSet<qint64> &current);

} // namespace browser::engine::webprocesses
