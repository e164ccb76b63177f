// The real executable against TLS sites that ask more of it than a certificate check: a site
// trusted only through its pinned certificate that sends Strict-Transport-Security, and a
// server that asks for a client certificate. Plain loads stay plain, no box opens, and what
// fails says why in its line. (Policies kept in WebKitGTK's own store: tst_webkit_hsts.)
#include "apprun.h"
#include "httpserver.h"
#include "testfiles.h"
#include "testtls.h"
#include "tlsrun.h"
#include "xserver.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>


using httptest::HttpServer;
using tlsrun::Folder;
using tlsrun::freePort;
using tlsrun::localUrl;
using xserver::XServer;

namespace {

constexpr int endTimeoutMs = 20000;
constexpr int loadTimeoutMs = 20000;

// What the engine of the app under test calls itself in --version.
QString engineLine()
{
    QProcess version;
    version.start(AppRun::executable(), {QStringLiteral("--version")});
    if (!version.waitForFinished(20000))
        return {};
    return QString::fromLocal8Bit(version.readAllStandardOutput());
}

bool isWebKit()
{
    static const bool webkit = engineLine().contains(QLatin1String("WebKitGTK"));
    return webkit;
}

// Whether `server` gets `more` requests for `path` within the time of that many loads.
bool keepsReaching(const HttpServer &server, const QString &path, int more)
{
    const int before = server.requestCount(path);
    return QTest::qWaitFor([&] { return server.requestCount(path) >= before + more; },
                           (more + 4) * 1000);
}

} // namespace

class TlsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void aPinnedSitesHstsLeavesPlainLoadsPlain();
    void aClientCertificateIsNeverAskedFor_data();
    void aClientCertificateIsNeverAskedFor();

private:
    tlsrun::Sites m_sites;
};

void TlsTest::initTestCase()
{
    QVERIFY(!AppRun::executable().isEmpty());
    QVERIFY(m_sites.setUp());
}

void TlsTest::init()
{
    m_sites.plain->clearRequests();
}

void TlsTest::aPinnedSitesHstsLeavesPlainLoadsPlain()
{
    // The site's certificate is its own (for 127.0.0.1, reached as localhost): trusted only
    // because the user pinned it. Its answers ask for HTTPS at localhost for a year.
    HttpServer site(m_sites.certificate->serverConfiguration());
    QVERIFY(site.isListening());
    httptest::Response page;
    page.body = "<!DOCTYPE html><title>pinned</title><p>pinned";
    page.headers.append({QByteArray("Strict-Transport-Security"), QByteArray("max-age=31536000")});
    site.serve(QStringLiteral("/"), page);
    const QString plain = localUrl(*m_sites.plain, QStringLiteral("http"), QStringLiteral("/plain"));
    Folder folder;
    QVERIFY(folder.ready);
    QVERIFY(folder.write({{1, localUrl(site, QStringLiteral("https"), QStringLiteral("/"))}, {5, plain}},
                         QStringLiteral("localhost:%1=%2").arg(site.port()).arg(m_sites.certificate->fingerprint).toLatin1()));
    XServer x;
    QVERIFY(x.isOpen());
    {
        AppRun run(folder.dir.path());
        QVERIFY(folder.startUp(run, x));
        // The pinned site has answered, policy and all, more than once.
        QTRY_VERIFY_WITH_TIMEOUT(site.requestCount(QStringLiteral("/")) >= 3, loadTimeoutMs);
        QVERIFY2(keepsReaching(*m_sites.plain, QStringLiteral("/plain"), 3),
                 qPrintable(QStringLiteral("%1 plain loads, %2 of the pinned site")
                                .arg(m_sites.plain->requestCount(QStringLiteral("/plain")))
                                .arg(site.requestCount(QStringLiteral("/")))));
        QVERIFY(tlsrun::end(run, endTimeoutMs));
        QCOMPARE(run.logLines(), QStringList());
    }
    // Nor in the next run, with only the plain slot.
    QVERIFY(folder.write({{5, plain}},
                         QStringLiteral("localhost:%1=%2").arg(site.port()).arg(m_sites.certificate->fingerprint).toLatin1()));
    m_sites.plain->clearRequests();
    AppRun again(folder.dir.path());
    QVERIFY(folder.startUp(again, x));
    QTRY_VERIFY_WITH_TIMEOUT(m_sites.plain->requestCount(QStringLiteral("/plain")) >= 2, loadTimeoutMs);
    QVERIFY(tlsrun::end(again, endTimeoutMs));
    QCOMPARE(again.logLines(), QStringList());
}

void TlsTest::aClientCertificateIsNeverAskedFor_data()
{
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("tls13");
    QTest::newRow("asked for") << false << false;
    QTest::newRow("required") << true << false;
    QTest::newRow("required, TLS 1.3") << true << true;
}

void TlsTest::aClientCertificateIsNeverAskedFor()
{
    QFETCH(bool, required);
    QFETCH(bool, tls13);
    // A site that only asks: this test's server, which counts what reaches it. One that
    // requires a certificate: openssl's, which refuses with the alert real servers send (the
    // test's server would only close the connection), over TLS 1.2 within the handshake.
    QSslConfiguration tls = m_sites.certificate->serverConfiguration();
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    // Over TLS 1.2 the server asks within the handshake, before the browser sends a request.
    tls.setProtocol(QSsl::TlsV1_2);
    HttpServer site(tls);
    QVERIFY(site.isListening());
    site.serveHtml(QStringLiteral("/page"), "<!DOCTYPE html><title>site</title><p>site");
    QProcess strict;
    QString hostAndPort = site.hostAndPort();
    if (required) {
        const quint16 port = freePort();
        QVERIFY(port != 0);
        hostAndPort = QStringLiteral("127.0.0.1:%1").arg(port);
        strict.start(QStringLiteral("openssl"),
                     {QStringLiteral("s_server"), QStringLiteral("-accept"), hostAndPort,
                      QStringLiteral("-cert"), m_sites.certificates.filePath(QStringLiteral("site.crt")),
                      QStringLiteral("-key"), m_sites.certificates.filePath(QStringLiteral("site.key")),
                      QStringLiteral("-Verify"), QStringLiteral("1"),
                      tls13 ? QStringLiteral("-tls1_3") : QStringLiteral("-tls1_2"),
                      QStringLiteral("-www"), QStringLiteral("-quiet")});
        QVERIFY(strict.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            }(),
            10000);
    }
    const auto stopStrict = qScopeGuard([&] {
        strict.kill();
        strict.waitForFinished(5000);
    });
    Folder folder;
    QVERIFY(folder.ready);
    const QString address = QStringLiteral("https://%1/page").arg(hostAndPort);
    QVERIFY(folder.write({{1, address}}, (hostAndPort + u'=' + m_sites.certificate->fingerprint).toLatin1()));
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(folder.startUp(run, x));
    const QString asked =
        QStringLiteral("torvelle: %1 asked for a client certificate; none is given").arg(hostAndPort);
    const QString failing = QStringLiteral("torvelle: slot 1: %1 does not load: the site asked for a "
                                           "client certificate, and none is given; trying again at "
                                           "each load").arg(address);
    // Qt WebEngine may tell a failure without its cause: a first one before it (a connection
    // openssl's server, busy with another, did not take), and over TLS 1.3 any, since the
    // server refuses only after the handshake, once the request is sent, and its alert may be
    // lost with the connection.
    const QString causeless =
        QStringLiteral("torvelle: slot 1: %1 does not load; trying again at each load").arg(address);
    // With no certificate of the user's to offer, the engine goes on without one: the site
    // that only asks loads at every refresh (Qt WebEngine does not even tell it asked), the
    // one that requires one fails, and says why.
    QStringList expected{asked, failing};
    if (!required)
        expected = isWebKit() ? QStringList{asked} : QStringList();
    const auto failureTold = [&] {
        const QStringList lines = run.logLines();
        return lines.contains(failing) || (tls13 && lines.contains(causeless));
    };
    if (!required)
        QTRY_VERIFY_WITH_TIMEOUT(site.requestCount(QStringLiteral("/page")) >= 1, loadTimeoutMs);
    else
        QTRY_VERIFY2_WITH_TIMEOUT(failureTold(), qPrintable(run.logLines().join(u'\n')), loadTimeoutMs);
    // Through the next loads: the window alone, no box over it.
    for (int second = 0; second < 4; ++second) {
        QCOMPARE(x.windowsOf(run.pid()).size(), 1);
        QTest::qWait(1000);
    }
    // The loads after the first reach the site too, each within its second: none waits for
    // a connection that never gets through its handshake.
    if (!required) {
        QVERIFY2(site.requestCount(QStringLiteral("/page")) >= 3,
                 qPrintable(QStringLiteral("%1 loads reached the site; %2")
                                .arg(site.requestCount(QStringLiteral("/page")))
                                .arg(run.logLines().join(u'\n'))));
    }
    QVERIFY(tlsrun::end(run, endTimeoutMs));
    QStringList lines = run.logLines();
    lines.removeOne(causeless);
    lines.sort();
    expected.sort();
    if (tls13) {
        // Each line one of those, once.
        for (const QString &line : std::as_const(lines))
            QVERIFY2(expected.contains(line), qPrintable(line));
        QCOMPARE(QSet<QString>(lines.cbegin(), lines.cend()).size(), lines.size());
    } else {
        QCOMPARE(lines, expected);
    }
}

QTEST_GUILESS_MAIN(TlsTest)
#include "tst_tls.moc"
