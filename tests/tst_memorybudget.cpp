// What a pane does with its renderer's memory: nothing within the budget, a replacement after
// the next load shown past it, one at once far past it, and ever fewer for a page that keeps
// coming back over it.
#include "browser/memorybudget.h"

#include <QCoreApplication>
#include <QTest>

using namespace std::chrono_literals;
using browser::MemoryBudget;
using Action = MemoryBudget::Action;

Q_DECLARE_METATYPE(MemoryBudget::Action)

namespace {

constexpr qint64 mib = 1024;
constexpr qint64 gib = 1024 * mib;

} // namespace

class MemoryBudgetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void theBudgetFollowsTheMachine_data();
    void theBudgetFollowsTheMachine();
    void thisMachineHasABudget();
    void aReadingGivesItsAction_data();
    void aReadingGivesItsAction();
    void replacementsBackOff_data();
    void replacementsBackOff();
    void aPageOverItsBudgetForAnHourIsReplacedAFewTimes();
};

void MemoryBudgetTest::theBudgetFollowsTheMachine_data()
{
    QTest::addColumn<qint64>("machine");
    QTest::addColumn<qint64>("budget");
    QTest::newRow("unknown") << qint64(0) << 512 * mib;
    QTest::newRow("2 GiB: the floor") << 2 * gib << 512 * mib;
    QTest::newRow("8 GiB") << 8 * gib << 512 * mib;
    QTest::newRow("24 GiB") << 24 * gib << 1536 * mib;
    QTest::newRow("64 GiB") << 64 * gib << 4 * gib;
}

void MemoryBudgetTest::theBudgetFollowsTheMachine()
{
    QFETCH(qint64, machine);
    QFETCH(qint64, budget);
    QCOMPARE(MemoryBudget::forMachine(machine), budget);
}

void MemoryBudgetTest::thisMachineHasABudget()
{
    // Without a budget of its own, a pane's is this machine's.
    const qint64 machine = MemoryBudget::machineKiB();
    QVERIFY(machine > 0);
    QCOMPARE(MemoryBudget().budgetKiB(), MemoryBudget::forMachine(machine));
    // This test's own memory reads as something, a process that is gone as nothing.
    QVERIFY(MemoryBudget::residentKiB(QCoreApplication::applicationPid()) > 1 * mib);
    QCOMPARE(MemoryBudget::residentKiB(0), qint64(0));
}

void MemoryBudgetTest::aReadingGivesItsAction_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<MemoryBudget::Action>("action");
    // Budget 100 MiB, far past at 3 budgets.
    QTest::newRow("well within") << 20 * mib << Action::Keep;
    QTest::newRow("at the budget") << 100 * mib << Action::Keep;
    QTest::newRow("just past") << 100 * mib + 1 << Action::ReplaceAfterShownLoad;
    QTest::newRow("at the far mark") << 300 * mib << Action::ReplaceAfterShownLoad;
    QTest::newRow("far past") << 300 * mib + 1 << Action::ReplaceNow;
}

void MemoryBudgetTest::aReadingGivesItsAction()
{
    QFETCH(qint64, held);
    QFETCH(MemoryBudget::Action, action);
    MemoryBudget::Periods periods;
    periods.budgetKiB = 100 * mib;
    periods.farPastFactor = 3;
    MemoryBudget budget(periods);
    QCOMPARE(budget.measured(held, MemoryBudget::Clock::time_point{}), action);
}

void MemoryBudgetTest::replacementsBackOff_data()
{
    // Times of readings over the budget (s); the renderer is replaced whenever one is acted
    // on. Which readings were acted on, with the application's back-off.
    QTest::addColumn<QList<int>>("readings");
    QTest::addColumn<QList<bool>>("acted");

    QTest::newRow("a lone replacement") << QList<int>{0} << QList<bool>{true};
    // Over again at once: held back 1 min, then 2, then 4.
    QTest::newRow("over again at once")
        << QList<int>{0, 10, 59, 60, 61, 179, 180, 181, 419, 420}
        << QList<bool>{true, false, false, true, false, false, true, false, false, true};
    // Ten minutes without a replacement: the next waits a minute again.
    QTest::newRow("a calm page starts over")
        << QList<int>{0, 60, 180, 1200, 1230, 1260}
        << QList<bool>{true, true, true, true, false, true};
}

void MemoryBudgetTest::replacementsBackOff()
{
    QFETCH(QList<int>, readings);
    QFETCH(QList<bool>, acted);
    MemoryBudget::Periods periods;
    periods.budgetKiB = 100 * mib;
    MemoryBudget budget(periods);
    const MemoryBudget::Clock::time_point start{};
    QList<bool> got;
    for (const int at : readings) {
        const auto now = start + std::chrono::seconds(at);
        // Far past or not, the back-off holds both.
        const Action action = budget.measured(at % 2 ? 150 * mib : 500 * mib, now);
        got << (action != Action::Keep);
        if (action != Action::Keep)
            budget.replaced(now);
    }
    QCOMPARE(got, acted);
}

void MemoryBudgetTest::aPageOverItsBudgetForAnHourIsReplacedAFewTimes()
{
    // A page that is over its budget the moment it is loaded, read every 10 s.
    MemoryBudget::Periods periods;
    periods.budgetKiB = 100 * mib;
    MemoryBudget budget(periods);
    MemoryBudget::Clock::time_point now{};
    const MemoryBudget::Clock::time_point end = now + 1h;
    int replacements = 0;
    for (; now < end; now += 10s) {
        if (budget.measured(1 * gib, now) == Action::ReplaceNow) {
            budget.replaced(now);
            ++replacements;
        }
    }
    // At 0, 1, 3, 7, 15 and 31 min, then half an hour later.
    QCOMPARE(replacements, 6);
    QVERIFY(budget.heldBackFor(now) > 0ms);
}

QTEST_GUILESS_MAIN(MemoryBudgetTest)

#include "tst_memorybudget.moc"
