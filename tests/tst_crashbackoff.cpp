// The delays before a crashed page is loaded again: short after a lone crash, doubling
// while it keeps crashing, and never more than a few reloads a minute.
#include "browser/crashbackoff.h"

#include <QTest>

using namespace std::chrono_literals;
using browser::CrashBackoff;

class CrashBackoffTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void delaysFollowTheCrashes_data();
    void delaysFollowTheCrashes();
    void aPageThatCrashesAtEveryLoadForAnHourIsReloadedAtMostFourTimesAMinute();
};

void CrashBackoffTest::delaysFollowTheCrashes_data()
{
    // Crash times and the delays they get, in ms, with the application's periods.
    QTest::addColumn<QList<int>>("crashes");
    QTest::addColumn<QList<int>>("delays");

    QTest::newRow("a lone crash") << QList<int>{0} << QList<int>{1000};
    // The page dies the moment it is loaded again: 1, 2, 4, 8 s, then the fifth reload
    // waits until the first has left the minute.
    QTest::newRow("crashing at every reload")
        << QList<int>{0, 1000, 3000, 7000, 15000, 61000}
        << QList<int>{1000, 2000, 4000, 8000, 46000, 32000};
    QTest::newRow("a crash soon after a reload backs off")
        << QList<int>{0, 30000} << QList<int>{1000, 2000};
    QTest::newRow("a page up for a minute starts over")
        << QList<int>{0, 1000, 63000} << QList<int>{1000, 2000, 1000};
    QTest::newRow("the back-off stops at a minute")
        << QList<int>{0, 1000, 3000, 7000, 15000, 61000, 93000, 157000, 277000}
        << QList<int>{1000, 2000, 4000, 8000, 46000, 32000, 60000, 60000, 1000};
}

void CrashBackoffTest::delaysFollowTheCrashes()
{
    QFETCH(QList<int>, crashes);
    QFETCH(QList<int>, delays);
    CrashBackoff backoff;
    const CrashBackoff::Clock::time_point start{};
    QList<int> got;
    for (int at : crashes)
        got << int(backoff.delayAfterCrash(start + std::chrono::milliseconds(at)).count());
    QCOMPARE(got, delays);
}

void CrashBackoffTest::aPageThatCrashesAtEveryLoadForAnHourIsReloadedAtMostFourTimesAMinute()
{
    CrashBackoff backoff;
    CrashBackoff::Clock::time_point now{};
    const CrashBackoff::Clock::time_point end = now + 1h;
    QList<CrashBackoff::Clock::time_point> reloads;
    while (now < end) {
        now += backoff.delayAfterCrash(now) + 300ms; // crashes 300 ms into each load
        reloads << now - 300ms;
    }
    for (qsizetype i = 0; i + 4 < reloads.size(); ++i)
        QVERIFY(reloads[i + 4] - reloads[i] >= 1min);
    // It is still tried, at least once a minute and a bit.
    QVERIFY(reloads.size() >= 55);
    for (qsizetype i = 1; i < reloads.size(); ++i)
        QVERIFY(reloads[i] - reloads[i - 1] <= 61s);
}

QTEST_APPLESS_MAIN(CrashBackoffTest)

#include "tst_crashbackoff.moc"
