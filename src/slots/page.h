// The pane's page: whatever a page asks for is answered at once, so nothing a page does
// opens a box or waits for a person. Questions that only the user can answer (a login, an
// untrusted certificate) go up as signals; the window asks without blocking.
#pragma once

#include "slots/loglimit.h"

#include <QHash>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <optional>

class QAuthenticator;
class QWebEngineCertificateError;
class QWebEngineNewWindowRequest;

namespace refresh {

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

class Page : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit Page(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Without a store every login request is turned down.
    void setLoginStore(std::shared_ptr<LoginStore> store);
    // "host:port" -> fingerprint: the one certificate accepted there despite its error.
    void setCertificatePins(const QHash<QString, QString> &pins);

    // The clock that spaces this page's log lines; tests set one of their own.
    void setClock(std::function<LogLimit::Clock::time_point()> now);
    // The pane turned down a box the engine opened for this page: `what` it was.
    void logBoxNotShown(const QString &what);

    static QString hostPort(const QUrl &url);
    // The page shown instead of a site whose certificate was refused.
    static QString certificateNotice(const CertificateProblem &problem);

Q_SIGNALS:
    // A site asks for a login that the store does not have; the request got none.
    void loginWanted(const QString &site, const QUrl &url, const QString &realm);
    // The page's load stopped at a certificate the engine refused; the pane says why.
    void certificateRefused(const refresh::CertificateProblem &problem);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                          const QString &defaultValue, QString *result) override;
    // A page's console is its own business: by default the engine copies it to stderr.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;

private:
    void answerLogin(const QUrl &url, QAuthenticator *authenticator);
    void answerCertificate(const QWebEngineCertificateError &error);
    void answerNewWindow(QWebEngineNewWindowRequest &request);
    // A page that asks at every load, or every second, gets a few lines, not one each time.
    void logMessage(LogLimit::Kind kind, const QString &text);

    std::shared_ptr<LoginStore> m_logins;
    QHash<QString, QString> m_pins;
    std::optional<CertificateProblem> m_refused;
    LogLimit m_logLimit;
    std::function<LogLimit::Clock::time_point()> m_now = &LogLimit::Clock::now;
    QTimer m_popupsUnheard; // while it runs, the engine refuses popups without telling
};

} // namespace refresh
