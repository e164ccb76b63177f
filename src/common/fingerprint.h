// Certificate fingerprints as openssl prints them: upper-case hex pairs joined by ':'.
#pragma once

#include <QByteArray>
#include <QString>

namespace common {

QString fingerprintText(const QByteArray &digest);
// The same text for every way of writing one fingerprint (case, surrounding blanks);
// empty when the text is no fingerprint.
QString normalizedFingerprint(const QString &text);

} // namespace common
