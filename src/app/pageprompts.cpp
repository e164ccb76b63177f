/*
 * Turns what the panes report into modeless boxes and carries the answers back to them. A login
 * goes into the one store shared by the added panes. A trusted certificate goes into the pin
 * table, which is set again on each living pane after a change, and the refused address is then
 * loaded once more. The pins of this run are also kept apart from the loaded ones, so that
 * keepPins() can write them again.
 */
#include "app/pageprompts.h"

#include "app/errorreport.h"
#include "app/loginbox.h"
#include "browser/loginstore.h"
#include "browser/pane.h"

#include <QMessageBox>

namespace app {

PagePrompts::PagePrompts(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_logins(std::make_shared<browser::LoginStore>())
{
}

PagePrompts::~PagePrompts() = default;

void PagePrompts::addPane(browser::Pane *pane)
{
    m_panes.emplace_back(pane);
    pane->answers().setLoginStore(m_logins);
    pane->answers().setCertificatePins(m_pins);
    connect(pane, &browser::Pane::loginWanted, this,
            [this, pane](const QString &site, const QUrl &url, const QString &realm) {
                askLogin(pane, site, url, realm);
            });
    connect(pane, &browser::Pane::certificateRefused, this,
            [this, pane](const browser::CertificateProblem &problem) { askTrust(pane, problem); });
}

// Panes added earlier get the new pins here, later ones get them in addPane(), so the two can be
// called in either order.
void PagePrompts::loadPins(const QString &settingsPath)
{
    m_settingsPath = settingsPath;
    m_pins = settings::certificatePinsAt(settingsPath);
    for (const QPointer<browser::Pane> &pane : m_panes) {
        if (pane)
            pane->answers().setCertificatePins(m_pins);
    }
}

// Returns no error when there is nothing to write: no certificate trusted in this run, or no
// settings path loaded. Otherwise it passes on the run's pins, those that trust() has already
// stored included.
settings::WriteError PagePrompts::keepPins() const
{
    if (m_trustedThisRun.isEmpty() || m_settingsPath.isEmpty())
        return std::nullopt;
    return settings::storeCertificatePins(m_settingsPath, m_trustedThisRun);
}

void PagePrompts::askLogin(browser::Pane *pane, const QString &site, const QUrl &url,
                           const QString &realm)
{
    auto *box = new LoginBox(browser::PageAnswers::hostPort(url), realm, m_window);
    // The pane may be gone before the user answers; the QPointer is null then and the login is
    // still stored.
    QPointer<browser::Pane> target(pane);
    const std::shared_ptr<browser::LoginStore> logins = m_logins;
    connect(box, &QDialog::finished, this, [box, target, logins, site, url](int result) {
        // Cancel, Escape and the title bar's close button all arrive here as a rejection.
        if (result != QDialog::Accepted) {
            logins->decline(site);
            return;
        }
        // Stored before the reload, which has to find the login in place. The pane's present
        // address is loaded, not the one that asked, so a user who went on to another page of the
        // same host, port and scheme stays there.
        logins->give(site, box->user(), box->password());
        // Show the site at once if the pane still shows it, not only at the next load.
        if (target && browser::PageAnswers::hostPort(target->url()) == browser::PageAnswers::hostPort(url)
            && target->url().scheme() == url.scheme())
            target->load(target->url());
    });
    box->show();
}

void PagePrompts::askTrust(browser::Pane *pane, const browser::CertificateProblem &problem)
{
    // Without a fingerprint there is nothing to pin. The host and port are marked when the box is
    // made, not when it is answered, so a further refusal opens no second box, even if it comes
    // while the first is open or brings another fingerprint.
    if (!problem.overridable || problem.fingerprint.isEmpty()
        || m_trustAsked.contains(problem.hostPort))
        return;
    m_trustAsked.insert(problem.hostPort);

    auto *box = new QMessageBox(
        QMessageBox::Warning, applicationTitle(),
        tr("The certificate of %1 was refused: %2\n\n"
           "SHA-256 fingerprint:\n%3\n\n"
           "Trust this certificate for %1? Only this exact certificate will be accepted "
           "there.")
            .arg(problem.hostPort, problem.description, problem.fingerprint),
        QMessageBox::Yes | QMessageBox::No, m_window);
    box->setObjectName(QStringLiteral("TrustBox"));
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<browser::Pane> target(pane);
    const QString hostPort = problem.hostPort;
    const QString fingerprint = problem.fingerprint;
    const QUrl url = problem.url;
    connect(box, &QMessageBox::finished, this, [this, box, target, hostPort, fingerprint, url] {
        // Compared with Yes, not with No, so that closing the box in another way leaves the
        // certificate refused.
        if (box->clickedButton() != box->button(QMessageBox::Yes))
            return;
        // The panes need the pin before the load, which tries the refused address again.
        trust(hostPort, fingerprint);
        if (target)
            target->load(url);
    });
    box->show();
}

void PagePrompts::trust(const QString &hostPort, const QString &fingerprint)
{
    m_pins.insert(hostPort, fingerprint);
    // Recorded before the write below, so that a pin whose write fails is still there for
    // keepPins().
    m_trustedThisRun.insert(hostPort, fingerprint);
    for (const QPointer<browser::Pane> &pane : m_panes) {
        if (pane)
            pane->answers().setCertificatePins(m_pins);
    }
    if (m_settingsPath.isEmpty())
        return;
    // The trust holds for this run; the close tries to write it again.
    if (const settings::WriteError error =
            settings::storeCertificatePins(m_settingsPath, {{hostPort, fingerprint}}))
        reportError(*error);
}

} // namespace app
