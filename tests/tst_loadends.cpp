// Which load an end the engine tells is credited to, when the pacer has let the next load go
// before the one underway ended.
#include "browser/loadends.h"

#include <QTest>

using browser::LoadEnds;

// Replays short scripts of load events on a LoadEnds and checks which load each end is credited
// to. A row's steps start loads, report ends by the address shown, or take the load underway as
// when a renderer is gone. Every end adds one entry to a list that is compared with the row as a
// whole, so both the order and the number of ends count. A last test looks at what remains after a
// load is taken.
class LoadEndsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endsGoToTheirOwnLoads_data()
    {
        QTest::addColumn<QStringList>("steps"); // "start <id> <address>", "end <address shown>", "renderer gone"
        QTest::addColumn<QStringList>("told");  // per end: the id, and "overtaken" for an earlier load's

        const QString a = QStringLiteral("http://127.0.0.1:8000/a");
        const QString b = QStringLiteral("http://127.0.0.1:8000/b");
        QTest::newRow("one load")
                << QStringList{"start 1 " + a, "end " + a} << QStringList{"1"};
        // The end shows the address of load 1 while load 2 is underway, so it is credited to 1 and
        // leaves 2 waiting for its own end.
        QTest::newRow("the page overtaken ends after the next load went")
                << QStringList{"start 1 " + a, "start 2 " + b, "end " + a, "end " + b}
                << QStringList{"1 overtaken", "2"};
        // Once load 2 has ended, load 1 is forgotten too: its late end gives id 0, which stands
        // for no load.
        QTest::newRow("the next load ends first: the one it overtook tells nothing more")
                << QStringList{"start 1 " + a, "start 2 " + b, "end " + b, "end " + a}
                << QStringList{"2", "0"};
        QTest::newRow("a failed next load shows the address asked")
                << QStringList{"start 1 " + a, "start 2 " + b, "end " + b} << QStringList{"2"};
        // Both loads match the address, and the one underway is preferred; the second end finds
        // nothing left.
        QTest::newRow("one address twice: the later load's")
                << QStringList{"start 1 " + a, "start 2 " + a, "end " + a, "end " + a}
                << QStringList{"2", "0"};
        // An empty path and "/" have to count as the same address, or this end would go to load 2.
        QTest::newRow("an address without a path, shown with one")
                << QStringList{"start 1 http://127.0.0.1:8000", "start 2 " + b,
                               "end http://127.0.0.1:8000/"}
                << QStringList{"1 overtaken"};
        // Load 1 is no longer waiting when load 2 starts, so the last end goes to 2 although it
        // shows the address of 1.
        QTest::newRow("a load that had ended is overtaken by none")
                << QStringList{"start 1 " + a, "end " + a, "start 2 " + b, "end " + a}
                << QStringList{"1", "2"};
        // A load with id 0 is not remembered as overtaken, so the end falls to load 2 despite its
        // address.
        QTest::newRow("a load of nobody's is overtaken by none")
                << QStringList{"start 0 " + a, "start 2 " + b, "end " + a} << QStringList{"2"};
        QTest::newRow("a notice after the end is nobody's")
                << QStringList{"start 1 " + a, "end " + a, "end data:text/html,notice"}
                << QStringList{"1", "0"};
        // Taking the load underway also drops the overtaken one; otherwise the end would read "1
        // overtaken".
        QTest::newRow("the renderer went with both")
                << QStringList{"start 1 " + a, "start 2 " + b, "renderer gone", "end " + a}
                << QStringList{"0"};
    }

    void endsGoToTheirOwnLoads()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, told);

        LoadEnds loads;
        QStringList ends;
        for (const QString &step : std::as_const(steps)) {
            // Steps are cut at spaces, so an address cannot contain one. Any first word other than
            // "start" and "end" takes the load underway.
            const QStringList words = step.split(u' ');
            if (words[0] == QLatin1String("start")) {
                loads.started({words[1].toULongLong(), QUrl(words[2])});
            } else if (words[0] == QLatin1String("end")) {
                const LoadEnds::End end = loads.ended(QUrl(words[1]));
                // An end that belongs to no load must still have `underway` true, as the rows
                // expect a bare "0".
                ends << QString::number(end.id) + (end.underway ? QString() : QStringLiteral(" overtaken"));
            } else {
                loads.takeUnderway();
            }
        }
        QCOMPARE(ends, told);
    }

    // The address of a load whose renderer went stays, to load it again.
    void theLoadTakenKeepsItsAddress()
    {
        LoadEnds loads;
        loads.started({3, QUrl(QStringLiteral("http://127.0.0.1:8000/a"))});
        const LoadEnds::Load taken = loads.takeUnderway();
        QCOMPARE(taken.id, quint64(3));
        QCOMPARE(taken.url, QUrl(QStringLiteral("http://127.0.0.1:8000/a")));
        // The id can be taken once; a second take gives 0, while the address is still there
        // afterwards.
        QCOMPARE(loads.takeUnderway().id, quint64(0));
        QCOMPARE(loads.underwayUrl(), QUrl(QStringLiteral("http://127.0.0.1:8000/a")));
    }
};

QTEST_GUILESS_MAIN(LoadEndsTest)

#include "tst_loadends.moc"
