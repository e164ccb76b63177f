/*
 * Clears HSTS entries from the engine's store in asynchronous rounds: fetch what is held, pick the
 * entries covering the round's hosts, remove those. drop() and trust() gather hosts in m_pending,
 * and nextRound() takes the whole set at once. Each finished round calls nextRound() again, until
 * it finds no host waiting and settled() goes out.
 */
#include "browser/engine/webkit/hstsguard.h"

#include <QPointer>

#include <webkit2/webkit2.h>

#include <memory>

namespace browser::engine {

namespace {

struct Round
{
    // Null once the guard is destroyed; the callbacks then still free what they own but start no
    // further round.
    QPointer<HstsGuard> guard;
    quint64 round;
    QSet<QString> hosts;
};

// The engine keeps a site's data under its registrable domain ("example.com" for
// "nas.example.com"; "localhost" itself): that entry holds the host's policy.
bool holdsPolicyOf(const QString &name, const QSet<QString> &hosts)
{
    for (const QString &host : hosts) {
        // The dot makes whole labels match: "nas.example.com" ends with ".example.com",
        // "myexample.com" does not.
        if (host == name || host.endsWith(u'.' + name))
            return true;
    }
    return false;
}

} // namespace

HstsGuard::HstsGuard(WebKitWebsiteDataManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(2000);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        ++m_round; // its answer, should it come, is not waited for
        nextRound();
    });
}

void HstsGuard::drop(const QStringList &hosts)
{
    for (const QString &host : hosts) {
        // No policy is kept for an address.
        if (!host.isEmpty() && !g_hostname_is_ip_address(host.toUtf8().constData()))
            m_pending.insert(host.toLower());
    }
    // During a round the hosts just wait in m_pending; the nextRound() that follows takes them.
    if (!m_running)
        nextRound();
}

void HstsGuard::trust(const QString &host)
{
    m_trusted.insert(host.toLower());
    drop({host});
}

bool HstsGuard::isTrusted(const QString &host) const
{
    return m_trusted.contains(host.toLower());
}

void HstsGuard::nextRound()
{
    if (m_pending.isEmpty()) {
        // Cleared before the signal, so a slot finds isBusy() false and may call drop() again.
        // With no round run, nothing is told.
        if (std::exchange(m_running, false)) {
            m_timeout.stop();
            Q_EMIT settled();
        }
        return;
    }
    m_running = true;
    m_timeout.start();
    // Emptying m_pending here gives a host dropped again during this round another one, as its new
    // policy may postdate the fetch.
    auto *round = new Round{this, ++m_round, std::exchange(m_pending, {})};
    // Asked of the network process, which holds the policies.
    webkit_website_data_manager_fetch(
        m_manager, WEBKIT_WEBSITE_DATA_HSTS_CACHE, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            std::unique_ptr<Round> round(static_cast<Round *>(data));
            auto *manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
            GList *entries = webkit_website_data_manager_fetch_finish(manager, result, nullptr);
            GList *held = nullptr;
            for (GList *each = entries; each; each = each->next) {
                auto *entry = static_cast<WebKitWebsiteData *>(each->data);
                if (holdsPolicyOf(QString::fromUtf8(webkit_website_data_get_name(entry)), round->hosts))
                    held = g_list_prepend(held, webkit_website_data_ref(entry));
            }
            // What `held` lists has its own reference and outlives this.
            g_list_free_full(entries, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            // A failed fetch yields no entries and ends the round like an empty one.
            if (!held || !round->guard) {
                g_list_free_full(held, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                if (round->guard)
                    round->guard->roundDone(round->round);
                return;
            }
            webkit_website_data_manager_remove(
                manager, WEBKIT_WEBSITE_DATA_HSTS_CACHE, held, nullptr,
                [](GObject *source, GAsyncResult *result, gpointer data) {
                    std::unique_ptr<Round> round(static_cast<Round *>(data));
                    webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                              result, nullptr);
                    if (round->guard)
                        round->guard->roundDone(round->round);
                },
                round.release());
            g_list_free_full(held, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        },
        round);
}

void HstsGuard::roundDone(quint64 round)
{
    // If round 3 times out, m_round becomes 4, then 5 when hosts wait; a late answer to 3 must not
    // start a round beside 5 or tell settled() early.
    if (round == m_round)
        nextRound();
}

} // namespace browser::engine
