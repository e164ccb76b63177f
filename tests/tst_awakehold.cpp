// The hold asks the desktop once when the first slot starts and lets go once when the last one
// stops or the hold ends, however the slots' news come.
#include "app/awakehold.h"

#include <QTest>

#include <memory>

namespace {

// Writes "+" for each inhibit and "-" for each release.
class RecordingInhibitor : public app::ScreenInhibitor
{
public:
    // The string is borrowed, not owned: it must outlive the hold that owns this recorder.
    explicit RecordingInhibitor(QString *calls) : m_calls(calls) { }
    void inhibit() override { m_calls->append(u'+'); }
    void release() override { m_calls->append(u'-'); }

private:
    QString *m_calls;
};

struct Change
{
    int slot;
    bool running;
};

} // namespace

// Lets a list of changes travel in a QVariant, which the data table's column and QFETCH need.
Q_DECLARE_METATYPE(QList<Change>)

class AwakeHoldTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void asksOnceAndLetsGoOnce_data();
    void asksOnceAndLetsGoOnce();
};

void AwakeHoldTest::asksOnceAndLetsGoOnce_data()
{
    QTest::addColumn<QList<Change>>("changes");
    QTest::addColumn<QString>("whileHeld"); // the calls before the hold ends
    // The whole record once the hold is gone, so it repeats the signs of whileHeld.
    QTest::addColumn<QString>("atEnd");
    QTest::newRow("nothing runs") << QList<Change>{} << QString() << QString();
    QTest::newRow("one slot starts and stops")
        << QList<Change>{{1, true}, {1, false}} << QStringLiteral("+-") << QStringLiteral("+-");
    QTest::newRow("still running at the end") << QList<Change>{{8, true}} << QStringLiteral("+")
                                              << QStringLiteral("+-");
    QTest::newRow("two slots overlap")
        << QList<Change>{{1, true}, {5, true}, {1, false}, {5, false}} << QStringLiteral("+-")
        << QStringLiteral("+-");
    QTest::newRow("one stops, the other still runs")
        << QList<Change>{{1, true}, {5, true}, {1, false}} << QStringLiteral("+")
        << QStringLiteral("+-");
    // Passing every report on would give "++--".
    QTest::newRow("told twice") << QList<Change>{{2, true}, {2, true}, {2, false}, {2, false}}
                                << QStringLiteral("+-") << QStringLiteral("+-");
    // A bare count of starts less stops would fall to 0 here and let go while slot 3 still runs.
    QTest::newRow("a stop of a slot that never ran")
        << QList<Change>{{3, true}, {4, false}} << QStringLiteral("+") << QStringLiteral("+-");
    QTest::newRow("again after a stop")
        << QList<Change>{{1, true}, {1, false}, {6, true}} << QStringLiteral("+-+")
        << QStringLiteral("+-+-");
    // Numbers just outside 1 to 8 must neither ask nor count as held.
    QTest::newRow("no such slot") << QList<Change>{{0, true}, {9, true}, {-1, true}} << QString()
                                  << QString();
}

void AwakeHoldTest::asksOnceAndLetsGoOnce()
{
    QFETCH(QList<Change>, changes);
    QFETCH(QString, whileHeld);
    QFETCH(QString, atEnd);
    // Declared outside the block because the hold's end may still write to it and it is read after
    // that.
    QString calls;
    {
        app::AwakeHold hold(std::make_unique<RecordingInhibitor>(&calls));
        for (const Change &change : changes)
            hold.setSlotRunning(change.slot, change.running);
        QCOMPARE(calls, whileHeld);
        // The last sign tells the state: "+-+" means held, "+-" and an empty record mean not held.
        QCOMPARE(hold.isHeld(), whileHeld.endsWith(u'+'));
    }
    // The block's end has destroyed the hold: "+" has become "+-", while "+-" must stay without a
    // second release.
    QCOMPARE(calls, atEnd);
}

QTEST_GUILESS_MAIN(AwakeHoldTest)
#include "tst_awakehold.moc"
