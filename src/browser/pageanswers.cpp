/*
 * Answers a page's requests on the spot and decides from stored state which login or certificate
 * may be used. Script boxes get a fixed answer, and refusals of popups, permissions and the like
 * are just logged, mostly through logMessage(), which drops repeats. Logins are decided by the
 * LoginStore, and loginWanted goes out when it says the user must be asked. A refused certificate
 * stays in m_refused until loadEnded() takes it, so certificate() has to come before the end of
 * the load it belongs to. hostPort() builds the key that ties client certificate requests and page
 * loads to their server.
 */
#include "browser/pageanswers.h"

#include "common/fingerprint.h"
#include "common/log.h"
#include "browser/loginstore.h"

#include <QSet>

#include <utility>

namespace browser {

namespace {

// User info is removed along with the path, so a login written into an address does not reach the
// log.
QString origin(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                        | QUrl::RemoveFragment)
        .toString();
}

QString quoted(const QString &message)
{
    // The cut text is also what LogLimit compares: two messages from one origin that differ only
    // after their first 200 characters count as the same line.
    constexpr qsizetype longest = 200;
    const QString text = message.size() > longest ? message.left(longest) + u'…' : message;
    return u'"' + text + u'"';
}

} // namespace

void PageAnswers::setLoginStore(std::shared_ptr<LoginStore> store)
{
    m_logins = std::move(store);
}

void PageAnswers::setCertificatePins(const QHash<QString, QString> &pins)
{
    // The new pins replace the old set as a whole. Keys are lower-cased to match hostPort(), and
    // fingerprints are brought to one notation because certificate() compares them as plain text.
    m_pins.clear();
    for (auto it = pins.begin(); it != pins.end(); ++it)
        m_pins.insert(it.key().toLower(), common::normalizedFingerprint(it.value()));
    Q_EMIT certificatePinsChanged();
}

QStringList PageAnswers::pinnedHosts() const
{
    QStringList hosts;
    for (auto it = m_pins.cbegin(); it != m_pins.cend(); ++it) {
        // The last colon is the one before the port; an IPv6 host has colons of its own inside its
        // brackets, which are then taken off. One host pinned at two ports is listed once.
        QString host = it.key().left(it.key().lastIndexOf(u':'));
        if (host.startsWith(u'['))
            host = host.mid(1, host.size() - 2);
        if (!host.isEmpty() && !hosts.contains(host))
            hosts << host;
    }
    return hosts;
}

// The function must be callable, as logMessage() calls it for every message without checking.
void PageAnswers::setClock(std::function<LogLimit::Clock::time_point()> now)
{
    m_now = std::move(now);
}

void PageAnswers::alert(const QUrl &origin_, const QString &message)
{
    logMessage(LogLimit::Kind::Dialog,
               QStringLiteral("%1: alert %2 not shown").arg(origin(origin_), quoted(message)));
}

// The answer does not depend on the log: Cancel is returned even when the limiter drops the line.
bool PageAnswers::confirm(const QUrl &origin_, const QString &message)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: confirm %2 answered Cancel")
                                           .arg(origin(origin_), quoted(message)));
    return false;
}

bool PageAnswers::prompt(const QUrl &origin_, const QString &message)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: prompt %2 answered Cancel")
                                           .arg(origin(origin_), quoted(message)));
    return false;
}

bool PageAnswers::leave(const QUrl &origin_)
{
    logMessage(LogLimit::Kind::Dialog,
               QStringLiteral("%1: left the page without asking whether to leave it")
                   .arg(origin(origin_)));
    return true;
}

void PageAnswers::permissionDenied(const QUrl &origin_, const QString &what)
{
    logMessage(LogLimit::Kind::Permission,
               QStringLiteral("%1: %2 permission denied").arg(origin(origin_), what));
}

void PageAnswers::noFileChosen(const QUrl &origin_)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: no file chosen").arg(origin(origin_)));
}

void PageAnswers::boxNotShown(const QUrl &origin_, const QString &what)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: %2 not shown").arg(origin(origin_), what));
}

void PageAnswers::popupRefused(const QUrl &origin_, const QUrl &requested)
{
    // The requested address loses its login too, and quoted() keeps a very long one, such as a
    // data: address, from filling the line.
    logMessage(LogLimit::Kind::Popup,
               QStringLiteral("%1: window %2 not opened: the page opened it without a click")
                   .arg(origin(origin_),
                        quoted(requested.toDisplayString(QUrl::RemoveUserInfo))));
}

// An address without a scheme is not in the set and so is refused. Neither is javascript, which
// Pane lets through before it asks here.
bool PageAnswers::showsScheme(const QUrl &url)
{
    static const QSet<QString> shown = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
        QStringLiteral("data"), QStringLiteral("about"), QStringLiteral("blob"),
    };
    return shown.contains(url.scheme().toLower());
}

void PageAnswers::schemeRefused(const QUrl &origin_, const QUrl &requested)
{
    // Per run, not per page: the scheme says all there is to know, and the address itself
    // (a mail address, a host to log into) is the page's business.
    static QSet<QString> told;
    const QString scheme = requested.scheme().toLower();
    if (told.contains(scheme))
        return;
    // Written directly, not through logMessage(): the limiter could drop the line for its timing
    // after the scheme was already marked as told, and it would then never appear.
    told.insert(scheme);
    const QString where = origin_.isEmpty() ? QString() : origin(origin_) + QStringLiteral(": ");
    common::logLine(QStringLiteral("%1%2: address not opened: Torvelle starts no other program")
                        .arg(where, scheme.isEmpty() ? QStringLiteral("(no scheme)") : scheme));
}

void PageAnswers::proxyLoginRefused(const QString &proxyHost)
{
    logMessage(LogLimit::Kind::Login,
               QStringLiteral("the proxy %1 asked for a login; none is given").arg(proxyHost));
}

void PageAnswers::clientCertificateRefused(const QUrl &url)
{
    const QString site = hostPort(url);
    // Recorded apart from the log line, which the limiter may drop; failureOf() relies on this
    // entry to explain the failed load.
    m_clientCertificateAsked.insert(site);
    logMessage(LogLimit::Kind::ClientCertificate,
               QStringLiteral("%1 asked for a client certificate; none is given").arg(site));
}

bool PageAnswers::askedForClientCertificate(const QUrl &url) const
{
    return m_clientCertificateAsked.contains(hostPort(url));
}

QString PageAnswers::failureOf(const QUrl &url) const
{
    if (askedForClientCertificate(url))
        return QStringLiteral("the site asked for a client certificate, and none is given");
    return {};
}

// The first request for a site emits loginWanted and sends nothing; further ones stay silent while
// the question is open or after it was declined. Once give() has stored a login, the next request
// gets it, and another request after that asks the user again. The signal carries the site key
// because give() and decline() need the same one.
std::optional<PageAnswers::Login> PageAnswers::login(const QUrl &url, const QString &realm)
{
    if (!m_logins)
        return std::nullopt;
    const QString site = LoginStore::siteKey(url, realm);
    const LoginStore::Decision decision = m_logins->challenge(site);
    if (decision.step == LoginStore::Step::Answer)
        return Login{decision.user, decision.password};
    if (decision.step == LoginStore::Step::CancelAndAsk)
        Q_EMIT loginWanted(site, url, realm);
    return std::nullopt;
}

bool PageAnswers::certificate(const CertificateProblem &problem)
{
    const QString pin = m_pins.value(problem.hostPort);
    // The check for an empty pin matters: a host without a pin and a problem without a fingerprint
    // would otherwise compare equal and be accepted.
    if (problem.overridable && !pin.isEmpty() && pin == problem.fingerprint)
        return true;
    logMessage(LogLimit::Kind::Certificate,
               QStringLiteral("%1: certificate refused: %2 (SHA-256 %3)")
                   .arg(problem.hostPort, problem.description, problem.fingerprint));
    m_refused = problem;
    return false;
}

std::optional<CertificateProblem> PageAnswers::loadEnded(bool ok, const QUrl &url)
{
    // Only a refusal that stopped the page's own load is shown and asked about; a refused
    // picture or script of another site leaves the page as it is.
    if (!m_refused)
        return std::nullopt;
    // Taken out before the checks, so a refusal that did not stop this load cannot be blamed for a
    // later one.
    const CertificateProblem problem = *std::exchange(m_refused, std::nullopt);
    if (ok || hostPort(url) != problem.hostPort)
        return std::nullopt;
    return problem;
}

// The default port is written out, so an https address with and without :443 gives the same key.
// QUrl returns an IPv6 host without brackets; they are put back to keep its colons apart from the
// port's.
QString PageAnswers::hostPort(const QUrl &url)
{
    const QString host = url.host().toLower();
    const int port = url.port(url.scheme() == QLatin1String("http") ? 80 : 443);
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

QString PageAnswers::certificateNotice(const CertificateProblem &problem)
{
    const QString host = problem.hostPort.toHtmlEscaped();
    const QString fingerprint = problem.fingerprint.toHtmlEscaped();
    // The inserted values are escaped because they come from the server or the engine and end up
    // in HTML. One arg() call fills all places in a single pass, so a "%2" within a value stays
    // text.
    QString html = QStringLiteral(
                       "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                       "<title>Certificate refused: %1</title>"
                       "<style>body{font-family:sans-serif;margin:2em;color:#222}"
                       "code{word-break:break-all;background:#eee;padding:2px}</style></head><body>"
                       "<h2>Torvelle did not load %1</h2>"
                       "<p>The site's certificate was refused: %2</p>"
                       "<p>Its SHA-256 fingerprint:<br><code id=\"fingerprint\">%3</code></p>")
                       .arg(host, problem.description.toHtmlEscaped(), fingerprint);
    // The line offered is the pair setCertificatePins() takes, host and port against fingerprint.
    // It appears only where certificate() could honour it, since a pin has no effect on a problem
    // that is not overridable.
    if (problem.overridable && !fingerprint.isEmpty()) {
        html += QStringLiteral(
                    "<p>If the site's owner confirms this fingerprint, trust the certificate "
                    "in the box Torvelle shows, or add this line to dot.ini under "
                    "<code>[Certificates]</code> and start Torvelle again:<br>"
                    "<code>%1=%2</code></p>")
                    .arg(host, fingerprint);
    } else {
        html += QStringLiteral("<p>The browser engine allows no exception for this error.</p>");
    }
    return html + QStringLiteral("</body></html>");
}

// admits() counts an admitted text as written, so it is called once per message, right before the
// line goes out. Spacing is per kind: a confirm within the limiter's period after a logged alert
// is dropped, as both are Dialog, while a denied permission can still be logged.
void PageAnswers::logMessage(LogLimit::Kind kind, const QString &text)
{
    if (m_logLimit.admits(kind, text, m_now()))
        common::logLine(text);
}

} // namespace browser
