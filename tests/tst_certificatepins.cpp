// The trusted certificates in dot.ini: what is read from [Certificates], and what a write
// adds without touching the rest of the file.
#include "settings/certificatepins.h"
#include "settings/profilefile.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QTest>

using settings::CertificatePins;
using settings::ProfileFile;

namespace {

// 32 bytes in upper case, the form in which pins are expected back from reading. The pair 4F
// occurs once, which the storing test uses to derive a second fingerprint.
const QString fingerprint = QStringLiteral(
    "4F:0B:7E:9A:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:01:02:03:04:05:06:07:08:09:0A:0B:0C");

} // namespace

// The reading rows parse bytes in memory through ProfileFile, while the storing tests work on a
// dot.ini in a temporary folder and compare its bytes or read the pins back. Pins are a map from
// host:port to fingerprint, and a default WriteError stands for success.
class CertificatePinsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsThePinsAsAHandMayWriteThem_data();
    void readsThePinsAsAHandMayWriteThem();
    void storingAddsOnlyWhatTheFileLacks();
    void anIPv6PinReadsBackAfterItIsStored();
    void aFailedStoreNamesTheFile();
};

void CertificatePinsTest::readsThePinsAsAHandMayWriteThem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<CertificatePins>("pins");

    const QByteArray fp = fingerprint.toLatin1();
    const CertificatePins one{{QStringLiteral("192.168.1.20:8443"), fingerprint}};
    QTest::newRow("as openssl prints it") << "[Certificates]\r\n192.168.1.20:8443=" + fp + "\r\n" << one;
    // Section name and fingerprint are taken in either case and blanks around key and value are
    // dropped, so this gives the same pin as the row before.
    QTest::newRow("lower case, blanks around")
        << "[certificates]\n192.168.1.20:8443 =  " + fp.toLower() + " \n" << one;
    QTest::newRow("host in upper case") << "[Certificates]\nIntranet.Example:443=" + fp + "\n"
                                        << CertificatePins{{QStringLiteral("intranet.example:443"), fingerprint}};
    QTest::newRow("first of two for one host")
        << "[Certificates]\n192.168.1.20:8443=" + fp + "\n192.168.1.20:8443=AA:BB\n" << one;
    // A word, a fingerprint cut short and an empty value give no pin, and they don't stop the
    // reading.
    QTest::newRow("not a fingerprint") << QByteArray("[Certificates]\n192.168.1.20:8443=yes\n"
                                                     "10.0.0.1:443=4F:0B:7\n10.0.0.2:443=\n")
                                       << CertificatePins{};
    // The last colon parts host and port: FE80::1:8443 is host FE80::1 with port 8443, returned in
    // lower case and with brackets.
    QTest::newRow("IPv6 host, written without brackets")
        << "[Certificates]\nFE80::1:8443=" + fp + "\n"
        << CertificatePins{{QStringLiteral("[fe80::1]:8443"), fingerprint}};
    QTest::newRow("other sections only") << QByteArray("[Form]\nTop=1\n[TXT]\n1=a\n") << CertificatePins{};
}

void CertificatePinsTest::readsThePinsAsAHandMayWriteThem()
{
    QFETCH(QByteArray, text);
    QFETCH(CertificatePins, pins);
    QCOMPARE(settings::readCertificatePins(ProfileFile::fromBytes(text)), pins);
}

void CertificatePinsTest::storingAddsOnlyWhatTheFileLacks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    // The fingerprint is stored in lower case and the section stands between two others, with a
    // comment line above it, so that a rewrite of anything but the new line would show.
    const QByteArray before = "[Form]\r\nTop=206\r\n; kept\r\n[Certificates]\r\nold.example:443="
                              + fingerprint.toLower().toLatin1() + "\r\n[TXT]\r\n1=a\r\n";
    QVERIFY(testfiles::writeFile(path, before));

    // Already there, however it is written: the file stays as it is.
    QCOMPARE(settings::storeCertificatePins(path, {{QStringLiteral("old.example:443"), fingerprint}}),
             settings::WriteError());
    QCOMPARE(testfiles::readFile(path), before);

    const QString other = QString(fingerprint).replace(QStringLiteral("4F"), QStringLiteral("AB"));
    // One new pin and one the file already has: only the first may add a line.
    QCOMPARE(settings::storeCertificatePins(path, {{QStringLiteral("192.168.1.20:8443"), other},
                                                   {QStringLiteral("old.example:443"), fingerprint}}),
             settings::WriteError());
    // The new line goes to the end of [Certificates], just before [TXT], with the file's CRLF. The
    // old lower-case line stays as it was.
    QByteArray expected = before;
    expected.insert(expected.indexOf("[TXT]"), "192.168.1.20:8443=" + other.toLatin1() + "\r\n");
    QCOMPARE(testfiles::readFile(path), expected);
}

void CertificatePinsTest::anIPv6PinReadsBackAfterItIsStored()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    // A line that began with [fe80::1] would read as a section header, so the key has to be
    // written without its brackets.
    const CertificatePins pins{{QStringLiteral("[fe80::1]:8443"), fingerprint},
                               {QStringLiteral("192.168.1.20:8443"), fingerprint}};

    // The file does not exist yet, so the store creates it. Its one section header is then the
    // first line, which a search for a line feed followed by a bracket does not meet.
    QCOMPARE(settings::storeCertificatePins(path, pins), settings::WriteError());

    // No line of the file starts a section of its own.
    QVERIFY(!testfiles::readFile(path).contains("\n["));
    // Reading puts the brackets back, so the map equals the one that was stored.
    QCOMPARE(settings::certificatePinsAt(path), pins);
}

void CertificatePinsTest::aFailedStoreNamesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    // A directory of that name makes the write fail whatever rights the test runs with.
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(settings::storeCertificatePins(path, {{QStringLiteral("a:443"), fingerprint}}),
             settings::WriteError(testfiles::unableToWrite(path)));
}

QTEST_GUILESS_MAIN(CertificatePinsTest)

#include "tst_certificatepins.moc"
