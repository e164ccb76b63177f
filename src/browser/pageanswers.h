// What a pane answers when its page asks for something: at once, so nothing a page does
// opens a box or waits for a person. Engine-neutral: each engine's view turns its own
// requests into these calls. Questions only the user can answer (a login, an untrusted
// certificate) go up as signals; the window asks without blocking.
#pragma once

#include "browser/loglimit.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace browser {

class LoginStore;

// A certificate the engine rejected, as the user needs to see it.
struct CertificateProblem
{
    QUrl url;            // what was loaded, login included: never shown or logged
    QString hostPort;    // "host:port", the key of its pin
    QString description; // the engine's
    QString fingerprint; // SHA-256 of the server's certificate, openssl's notation
    bool overridable = false;
};

class PageAnswers : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Without a store every login request is turned down.
    void setLoginStore(std::shared_ptr<LoginStore> store);
    // "host:port" -> fingerprint: the one certificate accepted there despite its error.
    void setCertificatePins(const QHash<QString, QString> &pins);
    // The hosts of those pins, in lower case, without brackets.
    QStringList pinnedHosts() const;
    // The clock that spaces the log lines; tests set one of their own.
    void setClock(std::function<LogLimit::Clock::time_point()> now);

    // Script boxes. `origin` is the asking page's address.
    void alert(const QUrl &origin, const QString &message);
    bool confirm(const QUrl &origin, const QString &message); // answered Cancel
    bool prompt(const QUrl &origin, const QString &message);  // answered Cancel
    // "Leave this page?": always left, without asking.
    bool leave(const QUrl &origin);
    void permissionDenied(const QUrl &origin, const QString &what);
    void noFileChosen(const QUrl &origin);
    // A box the engine opened for the page was turned down: `what` it was.
    void boxNotShown(const QUrl &origin, const QString &what);
    void popupRefused(const QUrl &origin, const QUrl &requested);
    // Whether a pane shows addresses of this scheme itself. Any other (mailto:, ssh:, apt:…)
    // would be handed to another program of the desktop, which Torvelle never starts.
    static bool showsScheme(const QUrl &url);
    // A link or address of a scheme no pane shows was not followed. `origin` is the page it
    // was in, empty for a slot's address. One line per scheme and run, whichever pane.
    void schemeRefused(const QUrl &origin, const QUrl &requested);
    void proxyLoginRefused(const QString &proxyHost);
    // The server at `url` asked for a client certificate: none is given, nobody is asked.
    void clientCertificateRefused(const QUrl &url);
    // Whether the server of `url` has asked for a client certificate in this run.
    bool askedForClientCertificate(const QUrl &url) const;
    // Why a load of `url` that failed did, as far as these answers know: empty, or the site
    // asked for a client certificate.
    QString failureOf(const QUrl &url) const;

    struct Login
    {
        QString user;
        QString password;
    };
    // A site asks for a login: the one to send, or none (the server's refusal page shows).
    std::optional<Login> login(const QUrl &url, const QString &realm);

    // The engine refused a certificate: true to accept it after all (it is pinned).
    // Otherwise logged, and kept until the page's load ends.
    bool certificate(const CertificateProblem &problem);
    // The page's load ended: if it stopped at a refused certificate of its own site, that
    // problem (the pane shows certificateNotice() in its place and tells the window).
    std::optional<CertificateProblem> loadEnded(bool ok, const QUrl &url);

    static QString hostPort(const QUrl &url);
    // The page shown instead of a site whose certificate was refused.
    static QString certificateNotice(const CertificateProblem &problem);

Q_SIGNALS:
    // A site asks for a login that the store does not have; the request got none.
    void loginWanted(const QString &site, const QUrl &url, const QString &realm);
    // setCertificatePins() was called.
    void certificatePinsChanged();

private:
    // A page that asks at every load, or every second, gets a few lines, not one each time.
    void logMessage(LogLimit::Kind kind, const QString &text);

    std::shared_ptr<LoginStore> m_logins;
    QHash<QString, QString> m_pins;
    std::optional<CertificateProblem> m_refused;
    QSet<QString> m_clientCertificateAsked; // "host:port" of servers that asked for one
    LogLimit m_logLimit;
    std::function<LogLimit::Clock::time_point()> m_now = &LogLimit::Clock::now;
};

} // namespace browser
