// The certificates the user trusts despite the engine's error, kept in dot.ini:
// [Certificates] host:port=SHA-256 fingerprint (as openssl prints it).
#pragma once

#include "settings/profilefile.h"

#include <QHash>
#include <QString>

namespace settings {

inline const QString certificateSection = QStringLiteral("Certificates");

// "host:port" (host in lower case) -> fingerprint in upper case; entries whose value is
// no fingerprint are left out.
using CertificatePins = QHash<QString, QString>;

CertificatePins readCertificatePins(const ProfileFile &file);
CertificatePins certificatePinsAt(const QString &path);
// Writes the pins that the file does not hold as they are; no write when it holds them
// all. A failed write returns its message.
WriteError storeCertificatePins(const QString &path, const CertificatePins &pins);

} // namespace settings
