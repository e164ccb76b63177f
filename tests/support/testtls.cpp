/*
 * Makes a throwaway key and certificate with the openssl command line tool and loads them into
 * Qt's TLS types. selfSigned runs the tool twice: the first run writes both files, the second
 * reads the certificate back to print its fingerprint, so the order is fixed. A failure at either
 * run or while loading gives nullopt, and the files stay in the caller's directory.
 */
#include "testtls.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace testtls {

namespace {

// Standard output on success, which may be empty; nullopt when the program does not start, runs
// longer than 30 seconds, crashes or exits with a nonzero code.
std::optional<QByteArray> openssl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(u' ')),
                 process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// An unreadable file gives empty bytes, which parse to a null certificate or key that selfSigned
// then rejects.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QSslConfiguration Certificate::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // The server asks its clients for no certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

std::optional<Certificate> selfSigned(const QString &directory, const QString &name)
{
    const QString certPath = QDir(directory).filePath(name + QStringLiteral(".crt"));
    const QString keyPath = QDir(directory).filePath(name + QStringLiteral(".key"));
    // With -nodes the key file is not encrypted, so QSslKey can read it without a passphrase. The
    // address is also in subjectAltName, where clients look when they match a host.
    if (!openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                  QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                  QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                  keyPath, QStringLiteral("-out"), certPath}))
        return std::nullopt;
    const std::optional<QByteArray> printed =
        openssl({QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                 QStringLiteral("-sha256"), QStringLiteral("-in"), certPath});
    if (!printed)
        return std::nullopt;

    Certificate result;
    result.certificate = QSslCertificate(fileBytes(certPath), QSsl::Pem);
    // The algorithm has to agree with the "ec" key requested above, or the key loads as null.
    result.key = QSslKey(fileBytes(keyPath), QSsl::Ec, QSsl::Pem);
    // "sha256 Fingerprint=AB:CD:..." (the label differs between openssl versions)
    result.fingerprint = QString::fromLatin1(printed->mid(printed->indexOf('=') + 1).trimmed());
    if (result.certificate.isNull() || result.key.isNull() || result.fingerprint.isEmpty())
        return std::nullopt;
    return result;
}

} // namespace testtls
