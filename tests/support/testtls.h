// Self-signed certificates for the HTTPS test server, made by openssl at test time.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

namespace testtls {

struct Certificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString fingerprint; // as `openssl x509 -noout -fingerprint -sha256` prints it

    QSslConfiguration serverConfiguration() const;
};

// A new self-signed certificate for 127.0.0.1, its files in `directory` under `name`;
// nothing when openssl is missing or fails.
std::optional<Certificate> selfSigned(const QString &directory, const QString &name);

} // namespace testtls
