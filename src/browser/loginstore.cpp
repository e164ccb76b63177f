#include "browser/loginstore.h"

namespace browser {

QString LoginStore::siteKey(const QUrl &url, const QString &realm)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return QStringLiteral("%1://%2:%3 %4")
        .arg(url.scheme(), url.host())
        .arg(url.port(defaultPort))
        .arg(realm);
}

LoginStore::Decision LoginStore::challenge(const QString &site)
{
    const auto it = m_entries.find(site);
    if (it == m_entries.end()) {
        m_entries.insert(site, Entry{});
        return {Step::CancelAndAsk, {}, {}};
    }
    Entry &entry = *it;
    switch (entry.state) {
    case State::Asking:
    case State::Declined:
        return {Step::Cancel, {}, {}};
    case State::Given:
        // The engine keeps a login that worked and sends it by itself from then on: a
        // second request for this site means the server refused it.
        entry.state = State::Sent;
        return {Step::Answer, entry.user, entry.password};
    case State::Sent:
        entry = Entry{};
        return {Step::CancelAndAsk, {}, {}};
    }
    return {Step::Cancel, {}, {}};
}

void LoginStore::give(const QString &site, const QString &user, const QString &password)
{
    m_entries.insert(site, Entry{State::Given, user, password});
}

void LoginStore::decline(const QString &site)
{
    m_entries.insert(site, Entry{State::Declined, {}, {}});
}

} // namespace browser
