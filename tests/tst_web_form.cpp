// The whole window against a local server: each slot loads into its own pane, several
// slots run at once, and Enter starts a slot that then loads on its own.
#include "browsertestmain.h"
#include "busymachine.h"
#include "formrun.h"
#include "httpserver.h"
#include "logrecorder.h"
#include "testpages.h"

#include "app/tform1.h"
#include "browser/engine/engine.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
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

// A port of 127.0.0.1 where nothing listens: a load there is refused at once.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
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

    // Four slots of the upper pane at the same interval: started together by --start they
    // take turns, a quarter of the interval apart; started by hand they keep the moment they
    // were started. Each loads one interval after its last, and each load reaches the server.
    void slotsOfOnePaneStartedTogether_data()
    {
        QTest::addColumn<bool>("byStart");
        QTest::addColumn<qint64>("gapMs"); // between the first loads of one slot and the next

        QTest::newRow("by --start") << true << qint64(500);
        QTest::newRow("by hand") << false << qint64(0);
    }

    void slotsOfOnePaneStartedTogether()
    {
        QFETCH(bool, byStart);
        QFETCH(qint64, gapMs);

        QTemporaryDir dir;
        // An interval of 8 ticks of 250 ms: 2 s.
        constexpr qint64 periodMs = 2000;
        FormRun run(dir.path(), m_profile, 250ms);
        QVERIFY(run.create());
        TForm1 &form = run.form;
        for (int n = 1; n <= 4; ++n) {
            form.slotControls(n).address->setText(m_server.hostAndPort() + slotPath(n));
            form.slotControls(n).interval->setText(QStringLiteral("8"));
        }
        if (byStart) {
            form.startSlots({});
        } else {
            for (int n = 1; n <= 4; ++n)
                form.slotControls(n).startStop->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(slotPath(4)) >= 2, 20000);
        for (int n = 1; n <= 4; ++n)
            form.slotControls(n).startStop->click();

        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto firstArrival = [this](int n) { return m_server.arrivals(slotPath(n)).value(0); };
        for (int n = 1; n <= 4; ++n) {
            const QList<std::chrono::steady_clock::time_point> arrivals = m_server.arrivals(slotPath(n));
            QVERIFY2(arrivals.size() >= 2, qPrintable(slotPath(n)));
            // One interval after its last: within a quarter of a second on a busy machine.
            const qint64 period = duration_cast<milliseconds>(arrivals[1] - arrivals[0]).count();
            QVERIFY2(qAbs(period - periodMs) <= 250,
                     qPrintable(QStringLiteral("slot %1: %2 ms").arg(n).arg(period)));
            if (n == 1)
                continue;
            // All at once would be a gap of 0; a load waits for the one before it to reach
            // the server, which is some milliseconds.
            const qint64 gap = duration_cast<milliseconds>(firstArrival(n) - firstArrival(n - 1)).count();
            QVERIFY2(qAbs(gap - gapMs) <= 200,
                     qPrintable(QStringLiteral("slot %1 after slot %2: %3 ms, not %4")
                                    .arg(n).arg(n - 1).arg(gap).arg(gapMs)));
        }
    }


    // Unattended, slot 1 of the upper pane loads where connections are refused and slot 2 a
    // good page, asked within the same moment in either order: the failure and the recovery
    // are told of slot 1 and its address, and slot 2's good loads of nothing.
    void eachSlotIsToldOfItsOwnLoads_data()
    {
        QTest::addColumn<QList<int>>("order"); // the Refresh buttons, clicked one after the other

        QTest::newRow("refused first") << QList<int>{1, 2};
        QTest::newRow("good first") << QList<int>{2, 1};
    }

    void eachSlotIsToldOfItsOwnLoads()
    {
        QFETCH(QList<int>, order);

        const quint16 port = freePort();
        QVERIFY(port != 0);
        const QString down = QStringLiteral("http://127.0.0.1:%1/down").arg(port);
        LogRecorder log;
        QTemporaryDir dir;
        TForm1::Options options = FormRun::options(dir.path(), m_profile);
        options.unattended = true;
        FormRun run(options);
        QVERIFY(run.create());
        TForm1 &form = run.form;
        form.slotControls(1).address->setText(down);
        form.slotControls(2).address->setText(m_server.hostAndPort() + slotPath(2));
        browser::Pane *pane = form.pane(1);

        // A round: both clicked, the good page has reached the server and the pane has told
        // an end since (the good load, replaced, may tell none).
        const auto loadBoth = [&](int goodBefore) {
            QSignalSpy loaded(pane, &browser::Pane::loadFinished);
            for (int n : order)
                form.slotControls(n).refresh->click();
            return QTest::qWaitFor([&] { return m_server.requestCount(slotPath(2)) > goodBefore
                                                && !loaded.isEmpty(); }, 20000);
        };

        // Every line counts but one: on a busy machine a renderer may leave its pane's question
        // unanswered for a second as a load falls due, which WebKitGTK's pane ends and says so.
        const auto toldLines = [&] {
            QStringList lines;
            for (const QString &line : std::as_const(log.lines)) {
                if (!busymachine::isRendererEndedForLoad(line))
                    lines << line;
            }
            return lines;
        };
        const auto saying = [&](const QStringList &expected) {
            return QTest::qWaitFor([&] { return toldLines() == expected; }, 5000);
        };
        const QString failing =
                QStringLiteral("torvelle: slot 1: %1 does not load; trying again at each load").arg(down);
        QVERIFY(loadBoth(0));
        QVERIFY2(saying({failing}), qPrintable(log.lines.join(u'\n')));
        // Failing again, and slot 2 loading again, say nothing more.
        QVERIFY(loadBoth(1));
        QTest::qWait(1000);
        QVERIFY2(toldLines() == QStringList{failing}, qPrintable(log.lines.join(u'\n')));

        HttpServer late(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(late.isListening());
        late.serveHtml(QStringLiteral("/down"), testpages::ordinary(QStringLiteral("/down")));
        QVERIFY(loadBoth(2));
        QTRY_COMPARE(late.requestCount(QStringLiteral("/down")), 1);
        const QString again = QStringLiteral("torvelle: slot 1: %1 loads again").arg(down);
        QVERIFY2(saying({failing, again}), qPrintable(log.lines.join(u'\n')));
        QVERIFY(loadBoth(3));
        QTRY_COMPARE(late.requestCount(QStringLiteral("/down")), 2);
        QTest::qWait(1000);
        QVERIFY2(toldLines() == (QStringList{failing, again}), qPrintable(log.lines.join(u'\n')));
    }

private:
    HttpServer m_server;
    PrivateProfile m_profile; // off the record
};

TORVELLE_BROWSER_TEST_MAIN(WebFormTest)

#include "tst_web_form.moc"
