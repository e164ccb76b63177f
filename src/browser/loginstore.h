// Logins the user gives for sites that ask, kept in memory for this run only, and the
// answer to each request of a site: at most one try of a login, one question per refusal.
#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

namespace browser {

class LoginStore
{
public:
    enum class Step {
        Answer,       // send the login
        Cancel,       // send nothing: the server's own refusal page shows
        CancelAndAsk, // as Cancel, and ask the user for this site
    };
    struct Decision
    {
        Step step = Step::Cancel;
        QString user;
        QString password;
    };

    // What identifies a site's login: scheme, host, port and the realm it names.
    static QString siteKey(const QUrl &url, const QString &realm);

    // The site asks for a login.
    Decision challenge(const QString &site);
    // The user's answer to the question.
    void give(const QString &site, const QString &user, const QString &password);
    void decline(const QString &site);

private:
    enum class State { Asking, Declined, Given, Sent };
    struct Entry
    {
        State state = State::Asking;
        QString user;
        QString password;
    };
    QHash<QString, Entry> m_entries;
};

} // namespace browser
