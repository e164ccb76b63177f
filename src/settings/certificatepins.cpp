#include "settings/certificatepins.h"

#include "common/fingerprint.h"
#include "settings/profilefile.h"

namespace settings {

CertificatePins readCertificatePins(const ProfileFile &file)
{
    CertificatePins pins;
    for (const QString &key : file.keys(certificateSection)) {
        const QString fingerprint =
            common::normalizedFingerprint(file.value(certificateSection, key, QString()));
        const QString hostPort = key.trimmed().toLower();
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
        if (stored.value(it.key()) == it.value())
            continue;
        file.setValue(certificateSection, it.key(), it.value());
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return file.save();
}

} // namespace settings
