// The small login box for a site that asks: it blocks nothing, the window and the other
// pane go on while it is open.
#pragma once

#include <QDialog>

class QLineEdit;

namespace app {

class LoginBox : public QDialog
{
    Q_OBJECT
public:
    // `site` names the host and the realm the way the user knows them.
    LoginBox(const QString &host, const QString &realm, QWidget *parent);

    QString user() const;
    QString password() const;

private:
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
};

} // namespace app
