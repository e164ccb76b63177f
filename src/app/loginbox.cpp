/*
 * Builds a modeless dialog that asks for a user name and password and hands out what was typed. OK
 * and Cancel go to QDialog's accept and reject, so a caller learns the result from finished and
 * reads user() and password() there.
 */
#include "app/loginbox.h"

#include "app/errorreport.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {

LoginBox::LoginBox(const QString &host, const QString &realm, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LoginBox"));
    setWindowTitle(applicationTitle());
    setModal(false);
    // Closing the box deletes it, so it has to be made with new and its fields read no later than
    // in the handler of finished.
    setAttribute(Qt::WA_DeleteOnClose);

    // The two-argument arg() fills both places in one pass: a "%2" inside the host text would not
    // be replaced by the realm.
    auto *text = new QLabel(realm.isEmpty()
                                ? tr("%1 asks for a login.").arg(host)
                                : tr("%1 asks for a login (%2).").arg(host, realm),
                            this);
    // The realm is the site's own text: markup in it shows as plain characters.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("LoginUser"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("LoginPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    auto *fields = new QFormLayout;
    fields->addRow(tr("User name:"), m_user);
    fields->addRow(tr("Password:"), m_password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(fields);
    layout->addWidget(buttons);
}

QString LoginBox::user() const
{
    return m_user->text();
}

QString LoginBox::password() const
{
    return m_password->text();
}

} // namespace app
