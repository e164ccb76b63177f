// Keeps WebKitGTK from holding HSTS policies of hosts the user trusts only through a pinned
// certificate. libsoup stores the policy of any HTTPS answer, also of one over a certificate
// accepted despite its errors, where browsers ignore it; from then on every plain load of
// that host, at any port and in every later run, goes to https and fails. WebKit has no say
// before a policy is kept, so the policies of such hosts are removed as soon as they can be
// there: at start, and after each answer of theirs.
#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace browser::engine {

class HstsGuard : public QObject
{
    Q_OBJECT
public:
    HstsGuard(WebKitWebsiteDataManager *manager, QObject *parent);

    // The policies of these hosts go (when the engine holds any).
    void drop(const QStringList &hosts);
    // `host` was reached with a certificate accepted for its pin: its answers are watched.
    void trust(const QString &host);
    // Whether answers from `host` may leave a policy to drop.
    bool isTrusted(const QString &host) const;
    // A removal is under way: a plain load sent now might still be turned to https.
    bool isBusy() const { return m_running; }

Q_SIGNALS:
    // No removal is under way any more.
    void settled();

private:
    void nextRound();
    void roundDone(quint64 round);

    WebKitWebsiteDataManager *m_manager;
    QSet<QString> m_trusted;
    QSet<QString> m_pending; // dropped at the next round
    bool m_running = false;
    quint64 m_round = 0;
    QTimer m_timeout; // a round the engine does not answer holds no load for long
};

} // namespace browser::engine
