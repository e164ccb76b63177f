/*
 * Moves pins between dot.ini and a hash whose keys carry brackets around an IPv6 host. Reading
 * restores the brackets and drops values that are no fingerprint; storing reads the file first and
 * sets only the pins that differ. Pins are added or replaced here, never removed.
 */
#include "settings/certificatepins.h"

#include "common/fingerprint.h"
#include "settings/profilefile.h"

namespace settings {

namespace {

// An IPv6 host is written without its brackets ("fe80::1:8443"): a line that starts with
// "[" is a section header to every profile reader. The port is what follows the last ":".
QString fileKey(const QString &hostPort)
{
    if (!hostPort.startsWith(u'['))
        return hostPort;
    QString key = hostPort;
    // "[fe80::1]:8443" loses its "]" here and its "[" in the next step.
    key.remove(key.indexOf(u']'), 1);
    return key.mid(1);
}

QString hostPortOf(const QString &fileKey)
{
    const QString key = fileKey.trimmed().toLower();
    const qsizetype lastColon = key.lastIndexOf(u':');
    // With one colon or none there is no IPv6 host: "example.org:443" stays as it is, while
    // "fe80::1:8443" becomes "[fe80::1]:8443".
    if (key.startsWith(u'[') || key.indexOf(u':') == lastColon)
        return key;
    return u'[' + key.left(lastColon) + u']' + key.mid(lastColon);
}

} // namespace

CertificatePins readCertificatePins(const ProfileFile &file)
{
    CertificatePins pins;
    for (const QString &key : file.keys(certificateSection)) {
        const QString fingerprint =
            common::normalizedFingerprint(file.value(certificateSection, key, QString()));
        const QString hostPort = hostPortOf(key);
        // Keys that differ only in case or outer blanks name the same host; the first with a valid
        // fingerprint wins.
        if (!fingerprint.isEmpty() && !pins.contains(hostPort))
            pins.insert(hostPort, fingerprint);
    }
    return pins;
}

CertificatePins certificatePinsAt(const QString &path)
{
    return readCertificatePins(ProfileFile(path));
}

WriteError storeCertificatePins(const QString &path, const CertificatePins &pins)
{
    ProfileFile file(path);
    const CertificatePins stored = readCertificatePins(file);
    bool changed = false;
    for (auto it = pins.begin(); it != pins.end(); ++it) {
        // A host the file lacks yields an empty string, which differs from any fingerprint.
        if (stored.value(it.key()) == it.value())
            continue;
        file.setValue(certificateSection, fileKey(it.key()), it.value());
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return file.save();
}

} // namespace settings
