// The window against pages that ask for something: a page that alerts at every load, a
// site that wants a login, a site with a certificate of its own. Nothing waits for a
// person: the countdowns and the other pane go on, the boxes the window shows block nothing.
#include "browsertestmain.h"
#include "shownwindows.h"
#include "formrun.h"
#include "httpserver.h"
#include "testfiles.h"
#include "testpages.h"
#include "testtls.h"

#include "app/loginbox.h"
#include "common/log.h"
#include "settings/certificatepins.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "privateprofile.h"

using namespace std::chrono_literals;
using httptest::HttpServer;

namespace {

// Upper bound for one wait, not a delay: the waits below return as soon as their condition holds,
// so a generous value costs time only when a test fails.
constexpr int loadTimeoutMs = 20000;

using testsupport::otherWindows;

// Searches all descendants of `window` by type and object name and gives the first visible one, or
// null. A box that still exists but is hidden does not count, so callers wait for a non-null
// result before they use the pointer.
template <typename Box>
Box *shownBox(const QWidget *window, const QString &name)
{
    for (Box *box : window->findChildren<Box *>(name)) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Reads the fingerprint out of the notice the pane shows in place of the site. While the page has
// no such element, the empty object stands in for it, so the script yields undefined instead of
// throwing and the caller can simply poll again.
QString fingerprintShown(browser::Pane *pane)
{
    return testpages::evaluate(*pane,
                               QStringLiteral("(document.getElementById('fingerprint') || {}).textContent"))
        .toString();
}

// Files under `directory` whose bytes hold `secret`.
QStringList filesHolding(const QString &directory, const QByteArray &secret)
{
    QStringList found;
    // Hidden files and subdirectories are included, since a secret left in a dot file or a nested
    // profile folder would count just as much.
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (testfiles::readFile(path).contains(secret))
            found << path;
    }
    return found;
}

} // namespace

// The tests share one plain HTTP server, one log capture and one certificate, set up once. Each
// test builds its own window, settings directory and profile, so no login or pin carries over from
// one data row to the next.
class PromptsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void aPageThatAsksAtEveryLoadHoldsNothingUp();
    void aLoginBoxBlocksNothingAndIsAskedOnce_data();
    void aLoginBoxBlocksNothingAndIsAskedOnce();
    void trustingACertificateKeepsItsPin_data();
    void trustingACertificateKeepsItsPin();
    void aPinWrittenByHandIsTrusted();

private:
    // Starts slot 5 loading /lower into the lower pane at every tick.
    void keepLowerPaneLoading(FormRun &run);
    // Counts requests that reach the server from the moment of the call, so loads made earlier do
    // not help it pass.
    bool lowerPaneKeepsLoading(int loads = 2);

    HttpServer m_server;
    QStringList m_log;
    common::LogSink m_previousSink;
    QTemporaryDir m_certificates;
    std::optional<testtls::Certificate> m_certificate;
};

void PromptsTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    QVERIFY(m_certificates.isValid());
    // The sink captures `this`, so the previous one has to be put back before this object goes
    // away; cleanupTestCase() does that.
    m_previousSink = common::setLogSink([this](const QString &line) { m_log << line; });
    m_server.serveHtml(QStringLiteral("/lower"), testpages::ordinary(QStringLiteral("lower")));
    // The script runs on to the title only if all three questions return by themselves. The title
    // then carries the answers: a dismissed confirm gives false and a dismissed prompt gives null,
    // not its default, hence "asked false null".
    m_server.serveHtml(QStringLiteral("/asks"), testpages::withBody(QStringLiteral("asks"), R"(<script>
alert('alerted');
const answer = confirm('confirmed?');
const name = prompt('your name?', 'someone');
document.title = 'asked ' + answer + ' ' + name;
</script>)"));
    m_server.serveHtml(QStringLiteral("/secret"), testpages::withBody(QStringLiteral("secret"), "inside"));
    m_certificate = testtls::selfSigned(m_certificates.path(), QStringLiteral("site"));
    // When a check fails here, Qt Test runs none of the test functions, which is why they
    // dereference the certificate without testing it.
    QVERIFY(m_certificate);
}

void PromptsTest::init()
{
    // Pages registered in initTestCase() are still needed by later tests; what starts afresh is
    // the record of requests and the log lines, which the tests compare with exact counts.
    m_server.clearRequests();
    m_log.clear();
}

void PromptsTest::cleanupTestCase()
{
    common::setLogSink(std::move(m_previousSink));
}

void PromptsTest::keepLowerPaneLoading(FormRun &run)
{
    run.edit(5)->setText(m_server.url(QStringLiteral("/lower")).toString());
    run.interval(5)->setText(QStringLiteral("1"));
    // The button toggles: this click starts the countdown of slot 5, and a second one stops it.
    run.button("Button13")->click();
}

bool PromptsTest::lowerPaneKeepsLoading(int loads)
{
    const int before = m_server.requestCount(QStringLiteral("/lower"));
    // The limit leaves three seconds beyond one second per load: the default of 2 loads gets (2 +
    // 3) * 1000 = 5000 ms.
    return QTest::qWaitFor([&] { return m_server.requestCount(QStringLiteral("/lower")) >= before + loads; },
                           (loads + 3) * 1000);
}

// Lets both slots tick while the upper page asks its questions, stops them, then compares the
// loads that fell due with the requests the server saw. A question that held up either pane would
// leave its count short.
void PromptsTest::aPageThatAsksAtEveryLoadHoldsNothingUp()
{
    QTemporaryDir settings;
    PrivateProfile profile;
    FormRun run(settings.path(), profile);
    QVERIFY(run.create());
    run.edit(1)->setText(m_server.url(QStringLiteral("/asks")).toString());
    run.interval(1)->setText(QStringLiteral("1"));
    // The spies count the loads that fell due, independently of whether the pane carried them out.
    QSignalSpy upperDue(run.form.slot(1), &refresh::Slot::reloadRequested);
    QSignalSpy lowerDue(run.form.slot(5), &refresh::Slot::reloadRequested);
    // Looked at whenever a load reaches the server.
    QList<QWidget *> strays;
    // Context object for the connection: the server outlives this test, while the lambda refers to
    // locals. Being declared after them, the watcher is destroyed first and takes the connection
    // with it.
    QObject watcher;
    connect(&m_server, &HttpServer::requestReceived, &watcher, [&] {
        // Checked at every request because a box that opened and closed again between two loads
        // would be gone by the end of the test.
        strays << otherWindows(&run.form);
        if (QWidget *modal = QApplication::activeModalWidget())
            strays << modal;
    });

    run.button("Button9")->click();
    keepLowerPaneLoading(run);
    QTRY_VERIFY_WITH_TIMEOUT(upperDue.size() >= 5 && lowerDue.size() >= 5, loadTimeoutMs);
    // Both slots are stopped before counting, so that the numbers of due loads stand still while
    // the last requests arrive.
    run.button("Button9")->click();
    run.button("Button13")->click();

    // Every due load of both panes reached the server.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/asks")), int(upperDue.size()), loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/lower")), int(lowerDue.size()), loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(run.form.pane(1)->title(), QStringLiteral("asked false null"), loadTimeoutMs);
    QCOMPARE(strays, QList<QWidget *>());
    QCOMPARE(otherWindows(&run.form), QList<QWidget *>());
    // Alert, confirm and prompt are one kind of message: one line within the minute, not
    // one per question or per load.
    QCOMPARE(m_log.size(), 1);

    QElapsedTimer closing;
    closing.start();
    QVERIFY(run.close());
    qInfo("closed in %lld ms", closing.elapsed());
}

void PromptsTest::aLoginBoxBlocksNothingAndIsAskedOnce_data()
{
    QTest::addColumn<bool>("giveLogin");
    QTest::newRow("login given") << true;
    QTest::newRow("cancelled") << false;
}

// Slot 1 is never started here, so each load of /secret comes from a click on Button1 and can be
// counted exactly, while slot 5 shows that the rest of the window goes on.
void PromptsTest::aLoginBoxBlocksNothingAndIsAskedOnce()
{
    QFETCH(bool, giveLogin);
    // The clock makes the password differ from run to run, so finding it in a file or a log line
    // at the end can only mean that this run put it there.
    const QByteArray password = "pw-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    m_server.requireLogin(QStringLiteral("/secret"), "office", "user", password);
    QTemporaryDir settings;
    PrivateProfile profile;
    FormRun run(settings.path(), profile);
    QVERIFY(run.create());
    keepLowerPaneLoading(run);
    run.edit(1)->setText(m_server.url(QStringLiteral("/secret")).toString());
    run.interval(1)->setText(QStringLiteral("30"));
    browser::Pane *upper = run.form.pane(1);

    run.button("Button1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(shownBox<app::LoginBox>(&run.form, QStringLiteral("LoginBox")), loadTimeoutMs);
    app::LoginBox *box = shownBox<app::LoginBox>(&run.form, QStringLiteral("LoginBox"));
    QVERIFY(!QApplication::activeModalWidget());
    // The refused page is rendered while the box is still open: the load does not wait for an
    // answer.
    QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("401"), loadTimeoutMs);
    QVERIFY(lowerPaneKeepsLoading());
    // Loads meanwhile show the server's page; one request each, no second box.
    const int before = m_server.requestCount(QStringLiteral("/secret"));
    // Created before the click, so that a load finishing quickly is not missed.
    QSignalSpy loaded(upper, &browser::Pane::loadFinished);
    run.button("Button1")->click();
    QVERIFY(loaded.wait(loadTimeoutMs));
    QCOMPARE(m_server.requestCount(QStringLiteral("/secret")), before + 1);
    // Unlike shownBox(), this counts hidden boxes too, so a second one that was made but not shown
    // would also fail.
    QCOMPARE(run.form.findChildren<app::LoginBox *>().size(), 1);

    if (giveLogin) {
        box->findChild<QLineEdit *>(QStringLiteral("LoginUser"))->setText(QStringLiteral("user"));
        box->findChild<QLineEdit *>(QStringLiteral("LoginPassword"))->setText(QString::fromLatin1(password));
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // The pane shows the site at once, with the login.
        QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("secret"), loadTimeoutMs);
        QCOMPARE(httptest::basicLogin(m_server.requests().constLast()), "user:" + password);
    } else {
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        // Taken after the cancel; the two loads below must add exactly one request each, so a
        // silent retry with a login would show up as an extra one.
        const int cancelledAt = m_server.requestCount(QStringLiteral("/secret"));
        for (int load = 1; load <= 2; ++load) {
            QSignalSpy again(upper, &browser::Pane::loadFinished);
            run.button("Button1")->click();
            QVERIFY(again.wait(loadTimeoutMs));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/secret")), cancelledAt + 2,
                                  loadTimeoutMs);
        // The load that the cancel let finish may be the one told first: the last one's page
        // comes a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("401"), loadTimeoutMs);
        // Passes only after the full 500 ms have gone by without a box; one that appears late
        // within that time still fails the test.
        QVERIFY(!QTest::qWaitFor([&] { return shownBox<app::LoginBox>(&run.form, QStringLiteral("LoginBox")); }, 500));
    }
    QVERIFY(lowerPaneKeepsLoading());
    // Closed before the search, so that whatever the window writes on closing is searched as well.
    QVERIFY(run.close());
    // The login stays in memory: nothing the run wrote holds it.
    QCOMPARE(filesHolding(settings.path(), password), QStringList());
    QVERIFY(!m_log.join(u'\n').contains(QString::fromLatin1(password)));
}

void PromptsTest::trustingACertificateKeepsItsPin_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("trusted") << true;
    QTest::newRow("not trusted") << false;
}

// Answers the trust box with Yes or No and follows the pin from the box to the settings file. The
// site has its own server, so its request count is not mixed with that of the lower pane.
void PromptsTest::trustingACertificateKeepsItsPin()
{
    QFETCH(bool, trust);
    HttpServer site(m_certificate->serverConfiguration());
    QVERIFY(site.isListening());
    site.serveHtml(QStringLiteral("/"), testpages::withBody(QStringLiteral("secure"), "inside"));
    // The pin is kept per host and port, in the same form as the key in the settings file.
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(site.port());
    QTemporaryDir settings;
    PrivateProfile profile;
    FormRun run(settings.path(), profile);
    QVERIFY(run.create());
    keepLowerPaneLoading(run);
    run.edit(1)->setText(site.url().toString());
    run.interval(1)->setText(QStringLiteral("30"));
    browser::Pane *upper = run.form.pane(1);

    run.button("Button1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(shownBox<QMessageBox>(&run.form, QStringLiteral("TrustBox")), loadTimeoutMs);
    QMessageBox *box = shownBox<QMessageBox>(&run.form, QStringLiteral("TrustBox"));
    QVERIFY(box->text().contains(m_certificate->fingerprint));
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE_WITH_TIMEOUT(fingerprintShown(upper), m_certificate->fingerprint, loadTimeoutMs);
    QVERIFY(lowerPaneKeepsLoading());
    // The connection is given up before any HTTP request is sent: until someone trusts the
    // certificate, the site sees no path, header or cookie.
    QCOMPARE(site.totalRequestCount(), 0);

    const QString path = run.form.settingsPath();
    box->button(trust ? QMessageBox::Yes : QMessageBox::No)->click();
    if (trust) {
        QTRY_COMPARE_WITH_TIMEOUT(upper->title(), QStringLiteral("secure"), loadTimeoutMs);
        QCOMPARE(site.requestCount(QStringLiteral("/")), 1);
        // Written at once as openssl prints it...
        QVERIFY(testfiles::readFile(path).contains(
            ("[Certificates]\r\n" + hostPort + u'=' + m_certificate->fingerprint + "\r\n").toUtf8()));
        // ...and again at the close when the file went away meanwhile.
        QVERIFY(QFile::remove(path));
    } else {
        // Asked once per run: the next load shows the notice again without a box.
        run.button("Button1")->click();
        // The negated wait lasts the whole second, giving a wrongly repeated box time to appear.
        QVERIFY(!QTest::qWaitFor([&] { return shownBox<QMessageBox>(&run.form, QStringLiteral("TrustBox")); }, 1000));
        QCOMPARE(fingerprintShown(upper), m_certificate->fingerprint);
        QCOMPARE(site.totalRequestCount(), 0);
    }
    QVERIFY(run.close());
    const settings::CertificatePins expected =
        trust ? settings::CertificatePins{{hostPort, m_certificate->fingerprint}} : settings::CertificatePins{};
    // In the trusted row the file was deleted above, so the pin found here can only have been
    // written by the close. In the other row refusing must leave no entry at all.
    QCOMPARE(settings::certificatePinsAt(path), expected);
}

// Writes the settings file before the window is created, then expects the site to open without a
// box or a log line. The pin read back equals the certificate's own spelling, so case and
// surrounding blanks must not matter.
void PromptsTest::aPinWrittenByHandIsTrusted()
{
    // The port is known only once the server listens, so the site has to exist before its line in
    // the settings file can be written.
    HttpServer site(m_certificate->serverConfiguration());
    QVERIFY(site.isListening());
    site.serveHtml(QStringLiteral("/"), testpages::withBody(QStringLiteral("secure"), "inside"));
    QTemporaryDir settings;
    // Lower case, blanks around it, the way a hand may write it.
    QVERIFY(testfiles::writeFile(settings.filePath(QStringLiteral("dot.ini")),
                                 "[Form]\nTop=206\nLeft=380\n[Certificates]\n127.0.0.1:"
                                     + QByteArray::number(site.port()) + " =  "
                                     + m_certificate->fingerprint.toLower().toLatin1() + "  \n"));
    PrivateProfile profile;
    FormRun run(settings.path(), profile);
    QVERIFY(run.create());
    run.edit(1)->setText(site.url().toString());
    run.button("Button1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.form.pane(1)->title(), QStringLiteral("secure"), loadTimeoutMs);
    QCOMPARE(otherWindows(&run.form), QList<QWidget *>());
    QVERIFY(m_log.isEmpty());
    QVERIFY(run.close());
    // The close rewrites the file and keeps the line.
    QCOMPARE(settings::certificatePinsAt(run.form.settingsPath()),
             (settings::CertificatePins{{QStringLiteral("127.0.0.1:%1").arg(site.port()),
                                         m_certificate->fingerprint}}));
}

TORVELLE_BROWSER_TEST_MAIN(PromptsTest)

#include "tst_web_prompts.moc"
