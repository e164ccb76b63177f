// The real WebKitGTK executable against HSTS policies left in WebKitGTK's own store (libsoup's):
// one kept for a host trusted only by its pin is dropped, one of any other host says so when
// it turns a plain load into a failing https one.
#include "apprun.h"
#include "httpserver.h"
#include "testtls.h"
#include "tlsrun.h"
#include "xserver.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <libsoup/soup.h>


using httptest::HttpServer;
using tlsrun::Folder;
using tlsrun::freePort;
using tlsrun::localUrl;
using xserver::XServer;

namespace {

constexpr int endTimeoutMs = 20000;
constexpr int loadTimeoutMs = 20000;

// Where WebKitGTK keeps the HSTS policies of the app's persistent profile.
QString hstsStore(const Folder &folder)
{
    return folder.cacheHome() + QStringLiteral("/torvelle/webkit/hsts-storage.sqlite");
}

// The policy a host's HTTPS answer left in WebKitGTK's store, as the engine's own library
// keeps it (for a run before this build, or a site that sent it while trusted).
bool storePolicy(const QString &path, const char *host)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    SoupHSTSEnforcer *store = soup_hsts_enforcer_db_new(QFile::encodeName(path).constData());
    SoupHSTSPolicy *policy = soup_hsts_policy_new(host, 31536000, FALSE);
    soup_hsts_enforcer_set_policy(store, policy);
    soup_hsts_policy_free(policy);
    const bool kept = soup_hsts_enforcer_has_valid_policy(store, host);
    g_object_unref(store);
    return kept && QFileInfo(path).size() > 0;
}

} // namespace

class WebKitHstsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void aPolicyKeptForAPinnedHostIsDropped();
    void aLoadTurnedToHttpsByAPolicySaysSo();

private:
    tlsrun::Sites m_sites;
};

void WebKitHstsTest::initTestCase()
{
    QVERIFY(!AppRun::executable().isEmpty());
    QVERIFY(m_sites.setUp());
}

void WebKitHstsTest::init()
{
    m_sites.plain->clearRequests();
}

void WebKitHstsTest::aPolicyKeptForAPinnedHostIsDropped()
{
    Folder folder;
    QVERIFY(folder.ready);
    QVERIFY(storePolicy(hstsStore(folder), "localhost"));
    // localhost:8443 is trusted by its pin; nothing needs to listen there.
    const QString plain = localUrl(*m_sites.plain, QStringLiteral("http"), QStringLiteral("/plain"));
    QVERIFY(folder.write({{1, plain}}, "localhost:8443=" + m_sites.certificate->fingerprint.toLatin1()));
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(folder.startUp(run, x));
    // From the first load on: none goes to https.
    QTRY_VERIFY_WITH_TIMEOUT(m_sites.plain->requestCount(QStringLiteral("/plain")) >= 3, loadTimeoutMs);
    QVERIFY(tlsrun::end(run, endTimeoutMs));
    QCOMPARE(run.logLines(), QStringList());
}

void WebKitHstsTest::aLoadTurnedToHttpsByAPolicySaysSo()
{
    // A policy of a host nobody pinned stays: its plain loads go to https, and fail there
    // (nothing listens at the port).
    Folder folder;
    QVERIFY(folder.ready);
    QVERIFY(storePolicy(hstsStore(folder), "localhost"));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    const QString plain = QStringLiteral("http://localhost:%1/plain").arg(port);
    QVERIFY(folder.write({{1, plain}}));
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(folder.startUp(run, x));
    const QString failing = QStringLiteral("torvelle: slot 1: %1 does not load: localhost is to be "
                                           "loaded over https only (a policy the site sent earlier), "
                                           "and %2 fails; trying again at each load")
                                .arg(plain, QStringLiteral("https://localhost:%1/plain").arg(port));
    QTRY_COMPARE_WITH_TIMEOUT(run.logLines(), QStringList{failing}, loadTimeoutMs);
    QVERIFY(tlsrun::end(run, endTimeoutMs));
}

QTEST_GUILESS_MAIN(WebKitHstsTest)
#include "tst_webkit_hsts.moc"
