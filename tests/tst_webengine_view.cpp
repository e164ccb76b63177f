// The Qt WebEngine view as a pane drives it: what only this engine has and the tests look
// at through its own API (its profile, its downloads, its helper processes, Chromium's flags).
// What every engine must do is in the tst_web_* tests.
#include "browsertestmain.h"
#include "httpserver.h"
#include "testpages.h"

#include "browser/engine/engine.h"
#include "browser/engine/profile.h"
#include "browser/engine/webengine/webengineprofile.h"
#include "browser/engine/webengine/webengineview.h"
#include "browser/pane.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMultiMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

using httptest::HttpServer;
using testpages::navigateAndWait;

namespace {

constexpr int loadTimeoutMs = 20000;

QWebEnginePage *qtPage(browser::Pane &pane)
{
    return static_cast<browser::engine::WebEngineView *>(pane.view())->qtPage();
}

// A child run of this test program: loads one address in a pane and quits.
int loadAndQuit(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!testsupport::startEngine())
        return 1;
    browser::Pane pane;
    return navigateAndWait(pane, QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}

// The engine's helper processes under this program: the value of --type for each (a
// zygote's forks keep the zygote's command line), with the whole command line.
QList<std::pair<QByteArray, QByteArray>> engineHelpers()
{
    QMultiMap<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.toLongLong() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        children.insert(fields.value(1).toLongLong(), entry.toLongLong());
    }
    QList<std::pair<QByteArray, QByteArray>> helpers;
    QList<qint64> pending = children.values(QCoreApplication::applicationPid());
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeFirst();
        pending += children.values(pid);
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray commandLine = file.readAll().replace('\0', ' ');
        const qsizetype type = commandLine.indexOf("--type=");
        if (type >= 0)
            helpers.append({commandLine.mid(type + 7, commandLine.indexOf(' ', type) - type - 7),
                            commandLine});
    }
    return helpers;
}

} // namespace

class WebEngineViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void aDownloadIsCancelledByTheProfile_data();
    void aDownloadIsCancelledByTheProfile();
    void panesUseTheSharedPersistentProfile();
    void eachPaneHasItsOwnRendererFromTheSandboxedZygote();
    void theUsersChromiumFlagsStillApply();

private:
    HttpServer m_server;
};

void WebEngineViewTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    m_server.serveHtml(QStringLiteral("/page"), testpages::ordinary(QStringLiteral("page")));
    m_server.serveHtml(QStringLiteral("/other"), testpages::ordinary(QStringLiteral("other")));
}

void WebEngineViewTest::init()
{
    m_server.clearRequests();
}

void WebEngineViewTest::aDownloadIsCancelledByTheProfile_data()
{
    QTest::addColumn<QString>("link"); // the page's link to the file; none: the pane loads it
    QTest::newRow("a link clicked") << QStringLiteral(R"(<a id="link" href="/file">file</a>)");
    QTest::newRow("a link with the download attribute")
        << QStringLiteral(R"(<a id="link" download href="/file">file</a>)");
    QTest::newRow("the pane's address") << QString();
}

// The engine asks its profile what to do with a download; the answer is to cancel it, and
// nothing lands in the profile's download folder.
void WebEngineViewTest::aDownloadIsCancelledByTheProfile()
{
    QFETCH(QString, link);
    const QString fileName = QStringLiteral("torvelle-test-%1.bin")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_server.serve(QStringLiteral("/file"), httptest::download("payload", fileName));
    m_server.serveHtml(QStringLiteral("/with-download"),
                       testpages::withBody(QStringLiteral("with download"), link.toUtf8()));

    browser::Pane pane;
    QVERIFY(navigateAndWait(pane, m_server.url(QStringLiteral("/with-download")).toString()));
    QSignalSpy requested(qtPage(pane)->profile(), &QWebEngineProfile::downloadRequested);
    if (link.isEmpty())
        pane.navigate(m_server.url(QStringLiteral("/file")).toString());
    else
        testpages::evaluate(pane, QStringLiteral("document.getElementById('link').click()"));

    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/file")), 1, loadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!requested.isEmpty(), loadTimeoutMs);
    auto *download = requested.first().first().value<QWebEngineDownloadRequest *>();
    QVERIFY(download);
    QTRY_COMPARE_WITH_TIMEOUT(download->state(), QWebEngineDownloadRequest::DownloadCancelled,
                              loadTimeoutMs);
    QVERIFY(!QDir(download->downloadDirectory()).exists(fileName));
}

void WebEngineViewTest::panesUseTheSharedPersistentProfile()
{
    browser::Pane upper;
    browser::Pane lower;

    QWebEngineProfile *profile = qtPage(upper)->profile();
    QCOMPARE(profile, static_cast<browser::engine::WebEngineProfile *>(
                          browser::engine::Profile::persistent())->qtProfile());
    QCOMPARE(qtPage(lower)->profile(), profile);
    QVERIFY(!profile->isOffTheRecord());
    QCOMPARE(profile->persistentCookiesPolicy(), QWebEngineProfile::ForcePersistentCookies);
}

// Memory: no zygote is kept for helpers without a sandbox (none start), while each pane
// still gets a renderer of its own, so a stuck page cannot freeze the other pane.
void WebEngineViewTest::eachPaneHasItsOwnRendererFromTheSandboxedZygote()
{
    browser::Pane upper;
    browser::Pane lower;
    QUrl other = m_server.url(QStringLiteral("/other"));
    other.setHost(QStringLiteral("localhost"));
    QVERIFY(navigateAndWait(upper, m_server.url(QStringLiteral("/page")).toString()));
    QVERIFY(navigateAndWait(lower, other.toString()));

    int zygotes = 0;
    int renderers = 0;
    for (const auto &[type, commandLine] : engineHelpers()) {
        QVERIFY2(!commandLine.contains("--no-zygote-sandbox"), commandLine.constData());
        if (type == "zygote")
            ++zygotes;
        else if (type == "renderer")
            ++renderers;
    }
    // Renderers are forks of the zygote and show its command line: the zygote (with the
    // sandbox on, under a zygote of its own) and one fork per pane.
    QVERIFY2(zygotes + renderers >= 3, qPrintable(QString::number(zygotes + renderers)));
    QVERIFY(upper.view()->rendererPid() != lower.view()->rendererPid());
}

// The flags the application adds to QTWEBENGINE_CHROMIUM_FLAGS do not replace the user's:
// here the user's flag is the only way a made-up host name reaches the local server.
void WebEngineViewTest::theUsersChromiumFlagsStillApply()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                       environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                               + QStringLiteral(" --host-resolver-rules=\"MAP probe.test 127.0.0.1\""));
    QUrl address = m_server.url(QStringLiteral("/page"));
    address.setHost(QStringLiteral("probe.test"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--load-and-quit"), address.toString()});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(m_server.requestCount(QStringLiteral("/page")), 1);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--load-and-quit") == 0) {
        browser::engine::prepare();
        return loadAndQuit(argc, argv);
    }
    return testsupport::runBrowserTest<WebEngineViewTest>(argc, argv);
}

#include "tst_webengine_view.moc"
