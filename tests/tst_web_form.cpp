// The whole window against a local server: each slot loads into its own pane, several
// slots run at once, and Enter starts a slot that then loads on its own.
#include "browsertestmain.h"
#include "formrun.h"
#include "httpserver.h"
#include "testpages.h"

#include "app/tform1.h"
#include "browser/engine/engine.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "privateprofile.h"

#include <map>

using namespace std::chrono_literals;
using app::TForm1;
using httptest::HttpServer;

namespace {

QString slotPath(int slot)
{
    return QStringLiteral("/slot%1").arg(slot);
}

} // namespace

class WebFormTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.isListening());
        for (int n = 1; n <= 8; ++n)
            m_server.serveHtml(slotPath(n), testpages::ordinary(slotPath(n)));
    }

    void init() { m_server.clearRequests(); }

    void eachRefreshButtonLoadsIntoItsSlotsPane()
    {
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        QVERIFY(run.create());
        TForm1 &form = run.form;
        for (int n = 1; n <= 8; ++n)
            form.slotControls(n).address->setText(m_server.hostAndPort() + slotPath(n));

        for (int n = 1; n <= 8; ++n) {
            browser::Pane *pane = form.pane(n <= 4 ? 1 : 2);
            QSignalSpy loaded(pane, &browser::Pane::loadFinished);
            form.findChild<QPushButton *>(QStringLiteral("Button%1").arg(n))->click();
            QVERIFY(loaded.wait(20000));
            QCOMPARE(pane->url().path(), slotPath(n));
            QCOMPARE(m_server.requestCount(slotPath(n)), 1);
        }
        // A manual refresh starts nothing.
        for (int n = 1; n <= 8; ++n)
            QVERIFY(!form.slot(n)->isRunning());
    }

    void severalSlotsRunAtOnceEachAtItsOwnPace()
    {
        QTemporaryDir dir;
        // Short ticks keep the test quick; the schedule is the same as with seconds.
        FormRun run(dir.path(), m_profile, 250ms);
        QVERIFY(run.create());
        TForm1 &form = run.form;
        // Slots of one pane that load on the same tick replace each other's navigation, so
        // these intervals keep the loads of a pane apart.
        const struct { int slot; const char *interval; } running[] = {{1, "2"}, {6, "3"}, {7, "5"}};
        for (const auto &r : running) {
            const refresh::SlotControls &fields = form.slotControls(r.slot);
            fields.address->setText(QStringLiteral("  ") + m_server.hostAndPort() + slotPath(r.slot));
            fields.interval->setText(QLatin1String(r.interval));
            QTest::keyClick(fields.interval, Qt::Key_Return);
            QVERIFY(form.slot(r.slot)->isRunning());
        }
        QCOMPARE(m_server.totalRequestCount(), 0); // nothing at start

        // Ten ticks: slot 7 loads twice, slot 6 three times, slot 1 five times. All stop the
        // moment slot 7 asks for its second load, so a busy machine that is slow to notice
        // its request cannot let further ticks in.
        std::map<int, int> asked;
        for (const auto &r : running) {
            connect(form.slot(r.slot), &refresh::Slot::reloadRequested, &form, [&, n = r.slot] {
                if (++asked[n] != 2 || n != 7)
                    return;
                for (const auto &each : running)
                    form.findChild<QPushButton *>(QStringLiteral("Button%1").arg(each.slot + 8))->click();
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(asked[7], 2, 15000);
        for (const auto &r : running)
            QVERIFY(!form.slot(r.slot)->isRunning());
        // The timers started one after the other: slot 1's tenth tick may come just after
        // slot 7's.
        QVERIFY2(asked[1] >= 4 && asked[1] <= 5, qPrintable(QString::number(asked[1])));
        QCOMPARE(asked[6], 3);
        // Every load asked for reached the server, and nothing else.
        for (const auto &r : running)
            QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(slotPath(r.slot)), asked[r.slot], 20000);
        QCOMPARE(m_server.requestCount(slotPath(2)), 0);

        // Stopped slots stay quiet.
        const int total = m_server.totalRequestCount();
        QVERIFY(!QTest::qWaitFor([&] { return m_server.totalRequestCount() > total; }, 1200));
        QCOMPARE(form.findChild<QPushButton *>(QStringLiteral("Button1"))->text(),
                 QStringLiteral("刷新"));
    }

private:
    HttpServer m_server;
    PrivateProfile m_profile; // off the record
};

TORVELLE_BROWSER_TEST_MAIN(WebFormTest)

#include "tst_web_form.moc"
