// Where a pane keeps cookies, cache and the certificates the user trusted: the persistent
// profile in the user's data folder, or a private one that keeps nothing (tests, benchmarks).
#pragma once

#include <QObject>

namespace browser::engine {

class Profile : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The application's own, made on first use; cookies and logins survive a restart.
    // Downloads are refused.
    static Profile *persistent();
    // One that keeps nothing on disk, owned by `parent`.
    static Profile *createPrivate(QObject *parent);
};

} // namespace browser::engine
