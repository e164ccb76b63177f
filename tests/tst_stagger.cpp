// When slots started together begin their count: spread over the shortest interval of
// their pane, each pane on its own.
#include "refresh/stagger.h"

#include <QTest>

using namespace std::chrono_literals;
using refresh::StaggeredSlot;

Q_DECLARE_METATYPE(QList<StaggeredSlot>)

class StaggerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsAreSpreadOverTheShortestIntervalOfEachPane_data();
    void startsAreSpreadOverTheShortestIntervalOfEachPane();
};

void StaggerTest::startsAreSpreadOverTheShortestIntervalOfEachPane_data()
{
    QTest::addColumn<QList<StaggeredSlot>>("slots");
    QTest::addColumn<qint64>("tickMs");
    QTest::addColumn<QList<qint64>>("delaysMs"); // in the order of the slots

    QTest::newRow("four of a pane at 10 s")
        << QList<StaggeredSlot>{{1, 10}, {2, 10}, {3, 10}, {4, 10}} << qint64(1000)
        << QList<qint64>{0, 2500, 5000, 7500};
    QTest::newRow("10 s and 5 s: over the 5 s")
        << QList<StaggeredSlot>{{1, 10}, {2, 5}} << qint64(1000) << QList<qint64>{0, 2500};
    QTest::newRow("a slot alone starts at once")
        << QList<StaggeredSlot>{{6, 30}} << qint64(1000) << QList<qint64>{0};
    QTest::newRow("each pane on its own")
        << QList<StaggeredSlot>{{1, 10}, {5, 4}, {3, 10}, {6, 4}, {8, 4}, {4, 20}}
        << qint64(1000) << QList<qint64>{0, 0, 3333, 1333, 2666, 6666};
    QTest::newRow("below 1 loads every tick")
        << QList<StaggeredSlot>{{1, 0}, {2, -5}, {3, 10}} << qint64(1000)
        << QList<qint64>{0, 333, 666};
    QTest::newRow("the lowest interval of all")
        << QList<StaggeredSlot>{{1, 10}, {2, std::numeric_limits<qint32>::min()}} << qint64(1000)
        << QList<qint64>{0, 500};
    QTest::newRow("the longest interval of all")
        << QList<StaggeredSlot>{{1, std::numeric_limits<qint32>::max()},
                                {2, std::numeric_limits<qint32>::max()}}
        << qint64(1000) << QList<qint64>{0, 1073741823500};
    QTest::newRow("a shorter tick")
        << QList<StaggeredSlot>{{5, 8}, {6, 8}, {7, 8}, {8, 8}} << qint64(100)
        << QList<qint64>{0, 200, 400, 600};
}

void StaggerTest::startsAreSpreadOverTheShortestIntervalOfEachPane()
{
    QFETCH(QList<StaggeredSlot>, slots);
    QFETCH(qint64, tickMs);
    QFETCH(QList<qint64>, delaysMs);

    const QList<refresh::StaggeredStart> starts =
        refresh::staggeredStarts(slots, std::chrono::milliseconds(tickMs));
    QList<qint64> delays;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        QCOMPARE(starts[i].number, slots[i].number);
        delays << starts[i].delay.count();
    }
    QCOMPARE(delays, delaysMs);
}

QTEST_GUILESS_MAIN(StaggerTest)
#include "tst_stagger.moc"
