// A slot's load leaves the page shown until the new one has drawn itself, and an outage
// leaves the last good page with a mark that says it is stale; read from the screen's pixels.
#include "browsertestmain.h"
#include "httpserver.h"
#include "pageinput.h"
#include "privateprofile.h"
#include "testpages.h"
#include "testtls.h"

#include "browser/pane.h"

#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;
using httptest::HttpServer;

namespace {

constexpr int loadTimeoutMs = 20000;

// White until its script paints it, `lateMs` after its load, as dashboards do: `colour`
// below a black strip.
QByteArray latePage(QColor colour, int lateMs = 700)
{
    return "<!doctype html><title>late</title><body style='margin:0;background:white'>"
           "<script>addEventListener('load', () => setTimeout(() => {"
           " document.body.style.background = '" + colour.name().toLatin1() + "';"
           " document.body.innerHTML = '<div style=\"height:40px;background:#000\"></div>';"
           " document.title = 'drawn'; }, " + QByteArray::number(lateMs) + "));</script>";
}

QRgb screenPixel(const QWidget &widget, QPoint at)
{
    const QImage shot = widget.screen()->grabWindow(widget.winId(), at.x(), at.y(), 1, 1).toImage();
    return shot.isNull() ? 0 : shot.pixel(0, 0) | 0xff000000;
}

QRgb centreOf(const QWidget &widget)
{
    return screenPixel(widget, widget.rect().center());
}

// Pixels of the mark's colour in the pane's lower right corner.
int markPixels(const QWidget &pane)
{
    const QImage corner = pane.screen()
                                  ->grabWindow(pane.winId(), pane.width() - 140, pane.height() - 40, 140, 40)
                                  .toImage();
    int count = 0;
    for (int y = 0; y < corner.height(); ++y) {
        for (int x = 0; x < corner.width(); ++x) {
            const QColor c = corner.pixelColor(x, y);
            count += c.red() > 140 && c.green() < 70 && c.blue() < 70;
        }
    }
    return count;
}

struct ShownPane
{
    explicit ShownPane(browser::engine::Profile *profile = nullptr)
        : pane(nullptr, profile)
    {
        pane.resize(400, 300);
        pane.show();
        shown = QTest::qWaitForWindowExposed(&pane);
    }
    browser::Pane pane;
    bool shown = false;
};

} // namespace

class WebCurtainTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aReloadShowsNoBlankPage();
    void anOutageKeepsTheLastGoodPageMarked_data();
    void anOutageKeepsTheLastGoodPageMarked();
    void aFirstLoadThatFailsShowsWhatItShows();
    void aRefusedCertificateShowsItsNotice();
    void aClickOnThePictureReachesThePageAndLiftsIt_data();
    void aClickOnThePictureReachesThePageAndLiftsIt();

private:
    std::optional<HttpServer> m_server;
    quint16 m_port = 0;
};

void WebCurtainTest::initTestCase()
{
    m_server.emplace();
    QVERIFY(m_server->isListening());
    m_port = m_server->port();
}

void WebCurtainTest::aReloadShowsNoBlankPage()
{
    ShownPane shown;
    QVERIFY(shown.shown);
    browser::Pane &pane = shown.pane;
    const QString address = m_server->url(QStringLiteral("/late")).toString();
    const QList<QColor> colours{QColor(0, 128, 0), QColor(0, 0, 192), QColor(160, 96, 0),
                                QColor(0, 128, 128)};
    m_server->clearRequests();
    m_server->serveHtml(QStringLiteral("/late"), latePage(colours.first()));
    pane.navigate(address);
    QTRY_COMPARE_WITH_TIMEOUT(centreOf(pane), colours.first().rgb(), loadTimeoutMs);

    // Each reload: the old page until the new one has drawn, never the white in between.
    int frames = 0;
    int blank = 0;
    for (int i = 1; i < colours.size(); ++i) {
        const QRgb before = colours.at(i - 1).rgb();
        const QRgb after = colours.at(i).rgb();
        m_server->serveHtml(QStringLiteral("/late"), latePage(colours.at(i)));
        QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
        pane.navigate(address);
        QElapsedTimer since;
        since.start();
        QRgb now = 0;
        while (since.elapsed() < 8000) {
            now = centreOf(pane);
            ++frames;
            if (now != before && now != after)
                ++blank;
            if (now == after)
                break;
            QTest::qWait(20);
        }
        QCOMPARE(now, after);
        QCOMPARE(m_server->requestCount(QStringLiteral("/late")), i + 1);
        QVERIFY(!loaded.isEmpty());
    }
    // A frame caught while the new page replaces the old may show neither colour.
    QVERIFY2(blank * 50 <= frames, qPrintable(QStringLiteral("%1 of %2 frames blank").arg(blank).arg(frames)));
    QVERIFY(!pane.curtain()->isCovering());
}

void WebCurtainTest::anOutageKeepsTheLastGoodPageMarked_data()
{
    QTest::addColumn<QString>("outage"); // what the server does meanwhile
    QTest::addColumn<bool>("stale");     // false: its answer is shown as it is

    QTest::newRow("503") << QStringLiteral("503") << true;
    QTest::newRow("429") << QStringLiteral("429") << true;
    QTest::newRow("connection refused") << QStringLiteral("refused") << true;
    QTest::newRow("404: the server's answer") << QStringLiteral("404") << false;
}

void WebCurtainTest::anOutageKeepsTheLastGoodPageMarked()
{
    QFETCH(QString, outage);
    QFETCH(bool, stale);
    ShownPane shown;
    QVERIFY(shown.shown);
    browser::Pane &pane = shown.pane;
    const QColor good(0, 96, 160);
    const QColor answer(255, 255, 0); // the body of the server's 5xx or 404 page
    const QString path = QStringLiteral("/outage-") + outage;
    const QString address = m_server->url(path).toString();
    m_server->serveHtml(path, latePage(good, 100));
    pane.navigate(address);
    QTRY_COMPARE_WITH_TIMEOUT(centreOf(pane), good.rgb(), loadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!pane.curtain()->isCovering(), loadTimeoutMs);
    QCOMPARE(markPixels(pane), 0);

    httptest::Response down;
    down.body = "<body style='margin:0;background:#ffff00'>down</body>";
    if (outage == u"refused") {
        m_server.reset();
    } else {
        down.status = outage.toInt();
        m_server->serve(path, down);
    }
    QSignalSpy loaded(&pane, &browser::Pane::loadFinished);
    pane.navigate(address);
    QVERIFY(loaded.wait(loadTimeoutMs));
    QTest::qWait(500); // what the engine shows meanwhile has had time to reach the screen
    if (stale) {
        QVERIFY(pane.curtain()->isCovering());
        QVERIFY(pane.curtain()->isStale());
        QCOMPARE(centreOf(pane), good.rgb());
        QTRY_VERIFY_WITH_TIMEOUT(markPixels(pane) > 20, 2000);
        // Still so after another failed load.
        loaded.clear();
        pane.navigate(address);
        QVERIFY(loaded.wait(loadTimeoutMs));
        QTest::qWait(300);
        QVERIFY(pane.curtain()->isStale());
        QCOMPARE(centreOf(pane), good.rgb());
        // A click shows what is really under it (an engine's error page, or the old page
        // where an engine shows none), and the next failed load does not hide that.
        pageinput::click(pane, pane.rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!pane.curtain()->isCovering(), 5000);
        loaded.clear();
        pane.navigate(address);
        QVERIFY(loaded.wait(loadTimeoutMs));
        QVERIFY(!pane.curtain()->isCovering());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(centreOf(pane), answer.rgb(), 5000);
        QVERIFY(!pane.curtain()->isCovering());
        QCOMPARE(markPixels(pane), 0);
    }

    // Back: the new page, and no mark.
    if (!m_server) {
        m_server.emplace(QHostAddress::LocalHost, m_port);
        QVERIFY(m_server->isListening());
    }
    const QColor back(128, 0, 128);
    m_server->serveHtml(path, latePage(back, 100));
    pane.navigate(address);
    QTRY_COMPARE_WITH_TIMEOUT(centreOf(pane), back.rgb(), loadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!pane.curtain()->isCovering(), 5000);
    QCOMPARE(markPixels(pane), 0);
}

void WebCurtainTest::aFirstLoadThatFailsShowsWhatItShows()
{
    // Nothing good to keep: the engine's own showing of the failure (no curtain).
    ShownPane shown;
    QVERIFY(shown.shown);
    httptest::Response down;
    down.status = 503;
    down.body = "<body style='margin:0;background:#ffff00'>down</body>";
    m_server->serve(QStringLiteral("/first-down"), down);
    QSignalSpy loaded(&shown.pane, &browser::Pane::loadFinished);
    shown.pane.navigate(m_server->url(QStringLiteral("/first-down")).toString());
    QVERIFY(loaded.wait(loadTimeoutMs));
    QVERIFY(!shown.pane.curtain()->isCovering());
    QTRY_COMPARE_WITH_TIMEOUT(centreOf(shown.pane), QColor(255, 255, 0).rgb(), 5000);
}

void WebCurtainTest::aRefusedCertificateShowsItsNotice()
{
    // After a good page, a site whose certificate the engine refuses: the pane's notice
    // shows, not the last good page.
    QTemporaryDir folder;
    const std::optional<testtls::Certificate> certificate =
            testtls::selfSigned(folder.path(), QStringLiteral("curtain"));
    if (!certificate)
        QSKIP("openssl could not make a certificate");
    HttpServer secure(certificate->serverConfiguration());
    QVERIFY(secure.isListening());
    PrivateProfile profile; // the engine remembers accepted certificates per profile
    ShownPane shown(profile);
    QVERIFY(shown.shown);
    browser::Pane &pane = shown.pane;
    const QColor good(0, 96, 160);
    m_server->serveHtml(QStringLiteral("/before-refusal"), latePage(good, 100));
    pane.navigate(m_server->url(QStringLiteral("/before-refusal")).toString());
    QTRY_COMPARE_WITH_TIMEOUT(centreOf(pane), good.rgb(), loadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!pane.curtain()->isCovering(), loadTimeoutMs);

    QSignalSpy refused(&pane, &browser::Pane::certificateRefused);
    pane.navigate(secure.url().toString());
    QVERIFY(refused.wait(loadTimeoutMs));
    QVERIFY(!pane.curtain()->isCovering());
    QTRY_VERIFY_WITH_TIMEOUT(centreOf(pane) != good.rgb(), 5000);
    QCOMPARE(secure.totalRequestCount(), 0);
}

void WebCurtainTest::aClickOnThePictureReachesThePageAndLiftsIt_data()
{
    QTest::addColumn<int>("status"); // of the slot's load

    // The new page looks as the old: the picture waits for a change until its time is up.
    QTest::newRow("a reload, while the new page draws") << 200;
    // The server's own page under the picture of the last good one, for as long as it lasts.
    QTest::newRow("an outage") << 503;
}

void WebCurtainTest::aClickOnThePictureReachesThePageAndLiftsIt()
{
    QFETCH(int, status);
    ShownPane shown;
    QVERIFY(shown.shown);
    browser::Pane &pane = shown.pane;
    const QColor colour(48, 96, 160);
    const QString path = QStringLiteral("/press-through");
    m_server->serveHtml(path, testpages::pressReporter(colour.name().toLatin1(), QStringLiteral("/pressed")));
    m_server->clearRequests();
    QVERIFY(testpages::navigateAndWait(pane, m_server->url(path).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(centreOf(pane), colour.rgb(), loadTimeoutMs);
    QVERIFY(!pane.curtain()->isCovering());

    httptest::Response next;
    next.status = status;
    next.body = testpages::pressReporter(colour.name().toLatin1(), QStringLiteral("/pressed"));
    m_server->serve(path, next);
    QVERIFY(testpages::navigateAndWait(pane, m_server->url(path).toString()));
    QTest::qWait(100);
    // Up for 2 s after a good load (a page that looks the same draws nothing new), for good
    // in an outage.
    QVERIFY(pane.curtain()->isCovering());
    pageinput::click(pane, QPoint(200, 150));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/pressed")), 1, 5000);
    QVERIFY(!pane.curtain()->isCovering());
    QTest::qWait(300);
    QCOMPARE(m_server->requestCount(QStringLiteral("/pressed")), 1);
    QCOMPARE(centreOf(pane), colour.rgb());
}

TORVELLE_BROWSER_TEST_MAIN(WebCurtainTest)

#include "tst_web_curtain.moc"
