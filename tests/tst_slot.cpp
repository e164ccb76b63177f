// One refresh slot on plain widgets: start/stop, the countdown and its captions, when it
// asks for a reload, and how it handles an interval text that is not a whole number.
// Most tests call tick() themselves on a slot whose timer period is an hour; the few that
// need the real timer use short periods and wait on signals.
#include "refresh/slot.h"

#include "bareslot.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString start = u"开始"_s;
const QString stop = u"停止"_s;
const QString refreshText = u"刷新"_s;

QString notValid(const QString &text)
{
    return u"'%1' is not a valid integer value"_s.arg(text);
}

// One slot on bare widgets with a record of what it signalled.
struct Controls : BareSlot
{
    explicit Controls(const QString &intervalText,
                      std::chrono::milliseconds period = std::chrono::hours(1))
        : BareSlot(intervalText, period)
        , loads(&slot, &refresh::Slot::reloadRequested)
        , runningChanges(&slot, &refresh::Slot::runningChanged)
        , refusals(&slot, &refresh::Slot::intervalRefused)
    {
        address.setText(u"http://127.0.0.1/"_s);
    }

    QList<bool> runningHistory() const
    {
        QList<bool> history;
        for (const QList<QVariant> &args : runningChanges)
            history << args.at(0).toBool();
        return history;
    }
    QStringList messages() const
    {
        QStringList texts;
        for (const QList<QVariant> &args : refusals)
            texts << args.at(0).toString();
        return texts;
    }

    QSignalSpy loads;
    QSignalSpy runningChanges;
    QSignalSpy refusals;
};

// A reload handler that takes longer than it should, holding up the event loop.
void busyFor(std::chrono::milliseconds duration)
{
    const QDeadlineTimer deadline(duration, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
    }
}

} // namespace

class SlotTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startTakesIntervalWithoutLoading();
    void countdown_data();
    void countdown();
    void stopKeepsCountAndRestartBeginsAgain();
    void startWithInvalidInterval_data();
    void startWithInvalidInterval();
    void changedIntervalTakesEffectAtNextLoad();
    void invalidIntervalAtLoadStopsBeforeReporting();
    void refreshButtonLoadsAtOnce_data();
    void refreshButtonLoadsAtOnce();
    void emptyAddressStillReloads();
    void realTimerCountsDown();
    void invalidIntervalOnRealTimerReportsOnce();
    void lateTickIsNotReplayed();
};

void SlotTest::startTakesIntervalWithoutLoading()
{
    Controls c(u"30"_s);

    c.startStopButton.click();

    QVERIFY(c.slot.isRunning());
    QCOMPARE(c.slot.countdown(), 30);
    QCOMPARE(c.startStopButton.text(), stop);
    QCOMPARE(c.refreshButton.text(), refreshText);
    QCOMPARE(c.loads.count(), 0);
    QCOMPARE(c.runningHistory(), QList<bool>{true});
    QVERIFY(c.messages().isEmpty());
}

void SlotTest::countdown_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QStringList>("captions"); // Refresh caption after each tick
    QTest::addColumn<QList<int>>("loadTicks"); // ticks (from 1) that load

    QStringList thirty;
    for (int s = 29; s >= 0; --s)
        thirty << u"%1秒"_s.arg(s);
    thirty << u"29秒"_s << u"28秒"_s;
    QTest::newRow("30") << u"30"_s << thirty << QList<int>{30};

    QTest::newRow("2") << u"2"_s << QStringList{u"1秒"_s, u"0秒"_s, u"1秒"_s, u"0秒"_s}
                       << QList<int>{2, 4};
    QTest::newRow("hex 3") << u"$3"_s << QStringList{u"2秒"_s, u"1秒"_s, u"0秒"_s, u"2秒"_s}
                           << QList<int>{3};
    QTest::newRow("1") << u"1"_s << QStringList{u"0秒"_s, u"0秒"_s, u"0秒"_s}
                       << QList<int>{1, 2, 3};
    QTest::newRow("0") << u"0"_s << QStringList{u"-1秒"_s, u"-1秒"_s, u"-1秒"_s}
                       << QList<int>{1, 2, 3};
    QTest::newRow("-5") << u"-5"_s << QStringList{u"-6秒"_s, u"-6秒"_s, u"-6秒"_s}
                        << QList<int>{1, 2, 3};
    QTest::newRow("min wraps to max") << u"-2147483648"_s
                                      << QStringList{u"2147483647秒"_s, u"2147483646秒"_s}
                                      << QList<int>{};
}

void SlotTest::countdown()
{
    QFETCH(QString, interval);
    QFETCH(QStringList, captions);
    QFETCH(QList<int>, loadTicks);
    Controls c(interval);
    c.slot.toggle();

    QList<int> loadedAt;
    for (int tick = 1; tick <= captions.size(); ++tick) {
        const int before = c.loads.count();
        c.slot.tick();
        QCOMPARE(c.refreshButton.text(), captions.at(tick - 1));
        QVERIFY(c.loads.count() - before <= 1);
        if (c.loads.count() > before)
            loadedAt << tick;
    }
    QCOMPARE(loadedAt, loadTicks);
    QVERIFY(c.slot.isRunning());
    QCOMPARE(c.startStopButton.text(), stop);
    QVERIFY(c.messages().isEmpty());
}

void SlotTest::stopKeepsCountAndRestartBeginsAgain()
{
    Controls c(u"30"_s);
    c.slot.toggle();
    for (int i = 0; i < 3; ++i)
        c.slot.tick();
    QCOMPARE(c.refreshButton.text(), u"27秒"_s);

    // Stopping does not read the interval, so a bad text here is no error.
    c.interval.setText(u"oops"_s);
    c.startStopButton.click();

    QVERIFY(!c.slot.isRunning());
    QVERIFY(!c.slot.timer()->isActive());
    QCOMPARE(c.slot.countdown(), 27);
    QCOMPARE(c.startStopButton.text(), start);
    QCOMPARE(c.refreshButton.text(), refreshText);
    QVERIFY(c.messages().isEmpty());

    c.interval.setText(u"30"_s);
    c.startStopButton.click();
    QVERIFY(c.slot.isRunning());
    QCOMPARE(c.slot.countdown(), 30);
    QCOMPARE(c.refreshButton.text(), refreshText);
    c.slot.tick();
    QCOMPARE(c.refreshButton.text(), u"29秒"_s);

    QCOMPARE(c.loads.count(), 0);
    QCOMPARE(c.runningHistory(), (QList<bool>{true, false, true}));
}

void SlotTest::startWithInvalidInterval_data()
{
    QTest::addColumn<QString>("interval");
    QTest::newRow("word") << u"abc"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("trailing space") << u"30 "_s;
    QTest::newRow("decimal point") << u"5."_s;
    QTest::newRow("too large") << u"2147483648"_s;
}

void SlotTest::startWithInvalidInterval()
{
    QFETCH(QString, interval);
    Controls c(interval);

    c.startStopButton.click();

    QCOMPARE(c.messages(), QStringList{notValid(interval)});
    QVERIFY(!c.slot.isRunning());
    QCOMPARE(c.startStopButton.text(), start);
    QCOMPARE(c.refreshButton.text(), refreshText);
    QCOMPARE(c.loads.count(), 0);
    QVERIFY(c.runningHistory().isEmpty());
}

void SlotTest::changedIntervalTakesEffectAtNextLoad()
{
    Controls c(u"3"_s);
    c.slot.toggle();

    // The text is only read at the load, so a passing bad value between loads is harmless.
    c.interval.setText(u"bad"_s);
    c.slot.tick();
    c.interval.setText(u"5"_s);
    c.slot.tick();
    QCOMPARE(c.refreshButton.text(), u"1秒"_s);
    c.slot.tick();
    QCOMPARE(c.refreshButton.text(), u"0秒"_s);
    QCOMPARE(c.loads.count(), 1);

    c.slot.tick();
    QCOMPARE(c.refreshButton.text(), u"4秒"_s);
    QVERIFY(c.messages().isEmpty());
}

void SlotTest::invalidIntervalAtLoadStopsBeforeReporting()
{
    Controls c(u"2"_s);
    c.slot.toggle();
    c.interval.setText(u"x"_s);

    // Record what the user sees behind the (modal) error box when it appears.
    QStringList messages;
    bool runningAtReport = true;
    QString captionsAtReport;
    int loadsAtReport = -1;
    connect(&c.slot, &refresh::Slot::intervalRefused, this, [&](const QString &message) {
        messages << message;
        runningAtReport = c.slot.isRunning();
        captionsAtReport = c.startStopButton.text() + u'|' + c.refreshButton.text();
        loadsAtReport = c.loads.count();
    });

    c.slot.tick();
    QCOMPARE(c.refreshButton.text(), u"1秒"_s);
    QVERIFY(messages.isEmpty());

    c.slot.tick();
    QCOMPARE(messages, QStringList{notValid(u"x"_s)});
    QCOMPARE(loadsAtReport, 1); // the load still happens, then the bad text is read
    QVERIFY(!runningAtReport);
    QCOMPARE(captionsAtReport, start + u'|' + refreshText);
    QVERIFY(!c.slot.isRunning());
    QCOMPARE(c.loads.count(), 1);
    QCOMPARE(c.runningHistory(), (QList<bool>{true, false}));
}

void SlotTest::refreshButtonLoadsAtOnce_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("stopped") << false;
    QTest::newRow("running") << true;
}

void SlotTest::refreshButtonLoadsAtOnce()
{
    QFETCH(bool, running);
    Controls c(u"30"_s);
    if (running) {
        c.slot.toggle();
        c.slot.tick();
        c.slot.tick();
    }
    const qint32 countdown = c.slot.countdown();
    const QString caption = c.refreshButton.text();

    c.address.setText(u" example.com/now "_s);
    c.refreshButton.click();

    QCOMPARE(c.loads.count(), 1);
    QCOMPARE(c.loads.at(0).at(0).toString(), u" example.com/now "_s);
    QCOMPARE(c.slot.countdown(), countdown);
    QCOMPARE(c.refreshButton.text(), caption);
    QCOMPARE(c.slot.isRunning(), running);
    QVERIFY(c.messages().isEmpty());
}

void SlotTest::emptyAddressStillReloads()
{
    Controls c(u"1"_s);
    c.address.clear();
    c.slot.toggle();

    c.slot.tick();

    QCOMPARE(c.loads.count(), 1);
    QCOMPARE(c.loads.at(0).at(0).toString(), QString());
}

void SlotTest::realTimerCountsDown()
{
    Controls c(u"3"_s, 20ms);
    QStringList captions;
    QList<int> loadsAfterTick;
    // Connected after the slot's own tick, so this sees the state each tick left behind.
    connect(c.slot.timer(), &QTimer::timeout, this, [&] {
        captions << c.refreshButton.text();
        loadsAfterTick << c.loads.count();
    });

    c.startStopButton.click();
    QTRY_VERIFY_WITH_TIMEOUT(captions.size() >= 6, 10000);
    c.startStopButton.click();

    QCOMPARE(c.slot.timer()->timerType(), Qt::PreciseTimer);
    QCOMPARE(c.slot.timer()->objectName(), u"Timer1"_s);
    QCOMPARE(captions.mid(0, 6),
             (QStringList{u"2秒"_s, u"1秒"_s, u"0秒"_s, u"2秒"_s, u"1秒"_s, u"0秒"_s}));
    QCOMPARE(loadsAfterTick.mid(0, 6), (QList<int>{0, 0, 1, 1, 1, 2}));
    QVERIFY(!c.slot.timer()->isActive());
    QCOMPARE(c.refreshButton.text(), refreshText);
    QVERIFY(c.messages().isEmpty());
}

void SlotTest::invalidIntervalOnRealTimerReportsOnce()
{
    Controls failing(u"1"_s, 10ms);
    Controls clock(u"1"_s, 10ms);

    // Like the real error box, the receiver runs a nested event loop while it is "open":
    // here until the neighbouring slot has ticked a few times.
    QStringList messages;
    connect(&failing.slot, &refresh::Slot::intervalRefused, this, [&](const QString &message) {
        messages << message;
        QEventLoop loop;
        const qsizetype until = clock.loads.count() + 5;
        connect(&clock.slot, &refresh::Slot::reloadRequested, &loop, [&] {
            if (clock.loads.count() >= until)
                loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    });

    failing.slot.toggle();
    clock.slot.toggle();
    failing.interval.setText(u"ten"_s);

    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 10000);
    // Let the neighbour tick on well past the error: no further reports or loads.
    const qsizetype clockAfter = clock.loads.count();
    QTRY_VERIFY_WITH_TIMEOUT(clock.loads.count() >= clockAfter + 5, 10000);

    QCOMPARE(messages, QStringList{notValid(u"ten"_s)});
    QVERIFY(!failing.slot.isRunning());
    QCOMPARE(failing.loads.count(), 1);
    QCOMPARE(failing.startStopButton.text(), start);
    QCOMPARE(failing.refreshButton.text(), refreshText);
    QVERIFY(clock.slot.isRunning());
}

void SlotTest::lateTickIsNotReplayed()
{
    Controls c(u"1"_s, 20ms);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> loadTimes;
    connect(&c.slot, &refresh::Slot::reloadRequested, this, [&] {
        loadTimes << clock.elapsed();
        if (loadTimes.size() == 1)
            busyFor(150ms); // seven periods
    });

    c.slot.toggle();
    QTRY_VERIFY_WITH_TIMEOUT(loadTimes.size() >= 4, 10000);
    c.slot.toggle();

    // Ticks missed during the stall collapse into at most one; after that the period
    // holds again instead of a burst of catch-up ticks.
    QVERIFY2(loadTimes.at(1) - loadTimes.at(0) >= 150, qPrintable(QString::number(loadTimes.at(1))));
    QVERIFY2(loadTimes.at(2) - loadTimes.at(1) >= 10,
             qPrintable(u"ticks at %1, %2 ms"_s.arg(loadTimes.at(1)).arg(loadTimes.at(2))));
    QVERIFY2(loadTimes.at(3) - loadTimes.at(2) >= 10,
             qPrintable(u"ticks at %1, %2 ms"_s.arg(loadTimes.at(2)).arg(loadTimes.at(3))));
    QVERIFY(c.messages().isEmpty());
}

QTEST_MAIN(SlotTest)
#include "tst_slot.moc"
