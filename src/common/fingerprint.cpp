/*
 * Writes digests as fingerprint text and brings typed fingerprints to that same form.
 */
#include "common/fingerprint.h"

#include <QRegularExpression>

namespace common {

QString fingerprintText(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString normalizedFingerprint(const QString &text)
{
    // \A and \z tie the match to the whole text; the number of pairs is not checked, so "AB" alone
    // passes.
    static const QRegularExpression pairs(
        QStringLiteral("\\A[0-9A-F]{2}(:[0-9A-F]{2})*\\z"));
    const QString upper = text.trimmed().toUpper();
    return pairs.match(upper).hasMatch() ? upper : QString();
}

} // namespace common
