/*
 * Answers what a web page asks of its host without waiting for anyone at the screen: permissions,
 * script boxes, new windows, file choices, logins and certificates get their reply at once. The
 * constructor connects the engine's signals to these answers, while script boxes and file choices
 * arrive through overridden virtuals. A login the store wants asked for and a refused certificate
 * that stopped the page's own load are also passed on by signal, after the engine has its reply. A
 * certificate refusal takes two steps: answerCertificate keeps it in m_refused and the
 * loadFinished handler shows it. Log lines go through logMessage, which applies this page's limit.
 */
#include "slots/page.h"

#include "common/fingerprint.h"
#include "common/log.h"
#include "slots/loginstore.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#include <QWebEngineProfile>
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include <QWebEngineQuotaRequest>
#endif

namespace refresh {

namespace {

QString origin(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                        | QUrl::RemoveFragment)
        .toString();
}

QString quoted(const QString &message)
{
    // Counted in UTF-16 units: a text of 200 is kept whole, one of 201 is cut to 200 plus the
    // ellipsis. This keeps a page from filling the log with one message.
    constexpr qsizetype longest = 200;
    const QString text = message.size() > longest ? message.left(longest) + u'…' : message;
    return u'"' + text + u'"';
}

// The engine asks "leave this page?" through javaScriptConfirm with this text of its own.
bool isLeaveQuestion(const QString &message)
{
    // Looked up once, at the first confirm, under the engine's own translation context. If the
    // wording does not match the engine's exactly, its question counts as an ordinary confirm and
    // is answered Cancel, which keeps the old page in place.
    static const QString leave = QCoreApplication::translate(
        "QWebEnginePage",
        "Are you sure you want to leave this page? Changes that you made may not be saved.");
    return message == leave;
}

} // namespace

Page::Page(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // From 6.8 the engine keeps answers in the profile (permissions.json) and answers later
    // requests itself, silently; asked every time, each denial is ours and gets its line.
    this->profile()->setPersistentPermissionsPolicy(
        QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
    connect(this, &QWebEnginePage::permissionRequested, this,
            [this](QWebEnginePermission permission) {
                // The denial does not depend on the log limit: the request is answered even when
                // its line is held back.
                permission.deny();
                logMessage(LogLimit::Kind::Permission, QStringLiteral("%1: %2 permission denied")
                            .arg(origin(permission.origin()),
                                 QString::fromLatin1(
                                     QMetaEnum::fromType<QWebEnginePermission::PermissionType>()
                                         .valueToKey(int(permission.permissionType())))));
            });
#else
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &securityOrigin, Feature feature) {
                setFeaturePermission(securityOrigin, feature, PermissionDeniedByUser);
                logMessage(LogLimit::Kind::Permission, QStringLiteral("%1: %2 permission denied")
                            .arg(origin(securityOrigin),
                                 QString::fromLatin1(
                                     QMetaEnum::fromType<Feature>().valueToKey(feature))));
            });
#endif
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Later engines have no persistent quota to ask for.
    connect(this, &QWebEnginePage::quotaRequested, this,
            [](QWebEngineQuotaRequest request) { request.reject(); });
#endif
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    // The connection goes on without a client certificate, and the server decides what to serve
    // then.
    connect(this, &QWebEnginePage::selectClientCertificate, this,
            [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
    connect(this, &QWebEnginePage::authenticationRequired, this, &Page::answerLogin);
    // No proxy login is ever given: an empty one makes the engine retry dozens of times.
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl &, QAuthenticator *authenticator, const QString &proxyHost) {
                *authenticator = QAuthenticator();
                logMessage(LogLimit::Kind::Login,
                           QStringLiteral("the proxy %1 asked for a login; none is given")
                               .arg(proxyHost));
            });
    connect(this, &QWebEnginePage::certificateError, this, &Page::answerCertificate);
    connect(this, &QWebEnginePage::newWindowRequested, this, &Page::answerNewWindow);
    // Chromium's own popup blocker refuses a window opened without a click before anything
    // is made, but tells no one. So it is switched on only after a page's first such window
    // has been turned down here (and logged), and off again a minute later: a page that keeps
    // opening windows costs one refused window a minute, not one per try.
    m_popupsUnheard.setSingleShot(true);
    // Starting the timer again while it runs begins a new full minute, so the popup setting comes
    // back one minute after the latest refusal.
    m_popupsUnheard.setInterval(std::chrono::minutes(1));
    connect(&m_popupsUnheard, &QTimer::timeout, this, [this] {
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    });
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // Only a refusal that stopped the page's own load is shown and asked about; a refused
    // picture or script of another site leaves the page as it is.
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Empty when no certificate was refused since the last finished load, which is the usual
        // case.
        if (!m_refused)
            return;
        // Emptied before setHtml below, because showing the notice is a load too and ends in this
        // handler again; a problem still stored then could be handled twice.
        const CertificateProblem problem = *std::exchange(m_refused, std::nullopt);
        // A successful load means the refusal hit only a part of the page. So does a different
        // host or port: a page at example.org:443 that fails after cdn.example.net:443 was refused
        // gets no notice.
        if (ok || hostPort(url()) != problem.hostPort)
            return;
        setHtml(certificateNotice(problem));
        Q_EMIT certificateRefused(problem);
    });
}

void Page::setLoginStore(std::shared_ptr<LoginStore> store)
{
    // Shared with whoever else holds it. Until a store is set, answerLogin turns each request down
    // without emitting loginWanted.
    m_logins = std::move(store);
}

void Page::setClock(std::function<LogLimit::Clock::time_point()> now)
{
    // Called for each log line, so it must hold a callable: an empty std::function throws when
    // called.
    m_now = std::move(now);
}

void Page::logBoxNotShown(const QString &what)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: %2 not shown").arg(origin(url()), what));
}

void Page::setCertificatePins(const QHash<QString, QString> &pins)
{
    // The new pins replace the old set entirely. Keys must have the form hostPort returns, port
    // included: "Example.org:443" is stored as "example.org:443" and matches, while a bare
    // "example.org" is never found.
    m_pins.clear();
    for (auto it = pins.begin(); it != pins.end(); ++it)
        m_pins.insert(it.key().toLower(), common::normalizedFingerprint(it.value()));
}

QString Page::hostPort(const QUrl &url)
{
    // QUrl::host() returns an IPv6 address without its brackets, so they are put back below to
    // keep the port apart from the address.
    const QString host = url.host().toLower();
    const int port = url.port(url.scheme() == QLatin1String("http") ? 80 : 443);
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

QWebEnginePage *Page::createWindow(WebWindowType)
{
    // No page of its own for a new window: answerNewWindow decides, knowing whether the user
    // clicked for it.
    return nullptr;
}

void Page::answerNewWindow(QWebEngineNewWindowRequest &request)
{
    // A window the user clicked for loads here, in the pane, as a link would.
    if (request.isUserInitiated()) {
        // The new address replaces the page shown in this pane.
        request.openIn(this);
        return;
    }
    // Returning without openIn leaves the window unopened. From here until the timer fires, the
    // engine itself stops further windows opened without a click, and they no longer reach this
    // method.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_popupsUnheard.start();
    logMessage(LogLimit::Kind::Popup,
               QStringLiteral("%1: window %2 not opened: the page opened it without a click")
                   .arg(origin(url()),
                        quoted(request.requestedUrl().toDisplayString(QUrl::RemoveUserInfo))));
}

void Page::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: alert %2 not shown").arg(origin(securityOrigin), quoted(msg)));
}

bool Page::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    if (isLeaveQuestion(msg)) {
        logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: left the page without asking whether to leave it")
                    .arg(origin(securityOrigin)));
        // True means leave, so a page cannot hold up a reload or a new address with its own
        // question.
        return true;
    }
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: confirm %2 answered Cancel").arg(origin(securityOrigin), quoted(msg)));
    return false;
}

// False is Cancel to the script, which then gets null; the result string is left untouched.
bool Page::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &,
                            QString *)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: prompt %2 answered Cancel").arg(origin(securityOrigin), quoted(msg)));
    return false;
}

// Deliberately empty: the base class would write the page's console output to Qt's log.
void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                    const QString &)
{
}

QStringList Page::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &)
{
    logMessage(LogLimit::Kind::Dialog, QStringLiteral("%1: no file chosen").arg(origin(url())));
    // An empty list is what a cancelled file dialog gives.
    return {};
}

void Page::answerLogin(const QUrl &url, QAuthenticator *authenticator)
{
    if (!m_logins) {
        *authenticator = QAuthenticator();
        return;
    }
    // Read before the authenticator is overwritten below, since a null one has lost its realm and
    // both the site key and the signal need it.
    const QString realm = authenticator->realm();
    const QString site = LoginStore::siteKey(url, realm);
    const LoginStore::Decision decision = m_logins->challenge(site);
    if (decision.step == LoginStore::Step::Answer) {
        authenticator->setUser(decision.user);
        authenticator->setPassword(decision.password);
        return;
    }
    // A null authenticator turns the request down: the server's own page shows. An empty
    // login instead makes the engine ask again and again.
    *authenticator = QAuthenticator();
    // The signal does not carry the authenticator, so a login the user gives now can serve only a
    // later request. Any step other than Answer and CancelAndAsk ends in a silent refusal.
    if (decision.step == LoginStore::Step::CancelAndAsk)
        Q_EMIT loginWanted(site, url, realm);
}

void Page::answerCertificate(const QWebEngineCertificateError &error)
{
    // The signal passes a const reference, but accepting and rejecting need a mutable object. The
    // copy shares its state with the original, so the answer reaches the engine.
    QWebEngineCertificateError answer = error;
    CertificateProblem problem;
    problem.url = error.url();
    problem.hostPort = hostPort(error.url());
    problem.description = error.description();
    problem.overridable = error.isOverridable();
    const QList<QSslCertificate> chain = error.certificateChain();
    // The chain starts with the site's own certificate, so a pin holds for that one and not for
    // its issuer. An empty chain leaves the fingerprint empty.
    if (!chain.isEmpty())
        problem.fingerprint = common::fingerprintText(chain.first().digest(QCryptographicHash::Sha256));

    const QString pin = m_pins.value(problem.hostPort);
    // The check for an empty pin matters: with no pin and no chain both strings are empty and
    // would compare equal, accepting the certificate. An error the engine does not let anyone
    // override is refused even when the pin matches.
    if (problem.overridable && !pin.isEmpty() && pin == problem.fingerprint) {
        answer.acceptCertificate();
        return;
    }
    answer.rejectCertificate();
    logMessage(LogLimit::Kind::Certificate, QStringLiteral("%1: certificate refused: %2 (SHA-256 %3)")
                .arg(problem.hostPort, problem.description, problem.fingerprint));
    // Kept for the loadFinished handler, as it is not yet known here whether the page itself or
    // only a part of it was refused. A later refusal in the same load replaces this one.
    m_refused = problem;
}

QString Page::certificateNotice(const CertificateProblem &problem)
{
    const QString host = problem.hostPort.toHtmlEscaped();
    const QString fingerprint = problem.fingerprint.toHtmlEscaped();
    // The inserted texts are escaped first because parts of them come from the site. The arg call
    // with three values fills the places in one pass, so a "%1" inside the description stays as it
    // is.
    QString html = QStringLiteral(
                       "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                       "<title>Certificate refused: %1</title>"
                       "<style>body{font-family:sans-serif;margin:2em;color:#222}"
                       "code{word-break:break-all;background:#eee;padding:2px}</style></head><body>"
                       "<h2>Torvelle did not load %1</h2>"
                       "<p>The site's certificate was refused: %2</p>"
                       "<p>Its SHA-256 fingerprint:<br><code id=\"fingerprint\">%3</code></p>")
                       .arg(host, problem.description.toHtmlEscaped(), fingerprint);
    // The same two conditions that answerCertificate needs before a pin can count, so the line for
    // dot.ini is offered only where it would work. Its key is the host with the port.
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

void Page::logMessage(LogLimit::Kind kind, const QString &text)
{
    if (m_logLimit.admits(kind, text, m_now()))
        common::logLine(text);
}

} // namespace refresh
