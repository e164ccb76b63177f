// What the window asks the user for its pages: a login for a site that wants one, trust
// for a certificate the engine refused. The boxes block nothing; each is asked once per
// site and run.
#pragma once

#include "settings/certificatepins.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <memory>
#include <vector>

class QWidget;

namespace browser {
class LoginStore;
class Pane;
struct CertificateProblem;
}

namespace app {

class PagePrompts : public QObject
{
    Q_OBJECT
public:
    // The boxes are children of `window`.
    explicit PagePrompts(QWidget *window);
    ~PagePrompts() override;

    void addPane(browser::Pane *pane);
    // The trusted certificates of dot.ini, for every page.
    void loadPins(const QString &settingsPath);
    // Writes the certificates trusted during this run that dot.ini lacks (it may have been
    // replaced meanwhile). A failed write returns its message.
    settings::WriteError keepPins() const;

private:
    void askLogin(browser::Pane *pane, const QString &site, const QUrl &url,
                  const QString &realm);
    void askTrust(browser::Pane *pane, const browser::CertificateProblem &problem);
    void trust(const QString &hostPort, const QString &fingerprint);

    QWidget *m_window;
    std::vector<QPointer<browser::Pane>> m_panes;
    std::shared_ptr<browser::LoginStore> m_logins;
    QString m_settingsPath;
    settings::CertificatePins m_pins;
    settings::CertificatePins m_trustedThisRun;
    QSet<QString> m_trustAsked;
};

} // namespace app
