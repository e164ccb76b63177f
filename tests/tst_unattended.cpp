// The real executable left alone, as when it starts at login with --start: the slots run
// without a click, a slot that cannot start is named in one line and no box waits for
// anybody, failing loads are told when they begin and when they end, and what was typed
// survives the X server going.
#include "apprun.h"
#include "httpserver.h"
#include "testfiles.h"
#include "xserver.h"

#include "app/layout.h"
#include "settings/profilefile.h"

#include <QMap>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <tuple>

using namespace std::chrono_literals;
using xserver::XServer;

namespace {

constexpr int endTimeoutMs = 20000;

struct SlotText
{
    QByteArray address;
    QByteArray interval;
};

// A folder with the executable and a dot.ini holding these slots' texts.
struct Folder
{
    explicit Folder(const QMap<int, SlotText> &slots)
    {
        QByteArray addresses = "[TXT]\r\n";
        QByteArray intervals = "[Time]\r\n";
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            addresses += QByteArray::number(it.key()) + '=' + it->address + "\r\n";
            intervals += QByteArray::number(it.key()) + '=' + it->interval + "\r\n";
        }
        if (dir.isValid() && AppRun::install(dir.path()))
            ready = testfiles::writeFile(settingsPath(), "[Form]\r\nTop=100\r\nLeft=120\r\n"
                                                         "Height=449\r\nWidth=625\r\n"
                                                         + addresses + intervals);
    }
    QString settingsPath() const { return dir.filePath(QStringLiteral("dot.ini")); }

    QTemporaryDir dir;
    bool ready = false;
};

// Milliseconds between one arrival and the next.
QList<qint64> gapsMs(const QList<std::chrono::steady_clock::time_point> &arrivals)
{
    QList<qint64> gaps;
    for (qsizetype i = 1; i < arrivals.size(); ++i)
        gaps << std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]).count();
    return gaps;
}

// Whether the loads of a running slot keep one schedule, one interval apart. Arrival k
// belongs at k intervals after the first; a load can only be late on its way (a busy machine
// holds it up in the engine's processes), never early, so the earliest offsets from that
// schedule mark where it lies. One late load among on-time ones is the machine's: the count
// goes on and the next load is back in place. A lost or extra second moves every load after
// it; a wrong pace moves them more and more.
enum class Schedule { Kept, LastLate, Broken };

Schedule onItsSchedule(const QList<std::chrono::steady_clock::time_point> &arrivals, qint64 periodMs,
                       QString *why)
{
    QList<qint64> offsets;
    for (qsizetype k = 0; k < arrivals.size(); ++k)
        offsets << std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[k] - arrivals[0]).count()
                        - k * periodMs;
    *why = QStringLiteral("gaps %1 ms, period %2 ms").arg(
        [&] {
            QStringList shown;
            for (const qint64 gap : gapsMs(arrivals))
                shown << QString::number(gap);
            return shown.join(u' ');
        }()).arg(periodMs);
    if (offsets.size() < 3)
        return Schedule::Broken;
    const qint64 base = *std::min_element(offsets.cbegin(), offsets.cend());
    QList<qsizetype> late;
    QList<qint64> onTime;
    for (qsizetype k = 0; k < offsets.size(); ++k) {
        if (offsets[k] - base > 300)
            late << k;
        else
            onTime << offsets[k];
    }
    // The pace: first and last on-time loads within 0.15 s of their places.
    if (late.size() > 1 || qAbs(onTime.last() - onTime.first()) > 150)
        return Schedule::Broken;
    if (!late.isEmpty() && late.first() == offsets.size() - 1)
        return Schedule::LastLate; // the next one tells
    return Schedule::Kept;
}

// Centre of a slot's address field in the window, from the layout the window is built from.
QPoint slotAddressCentre(int slot)
{
    const app::layout::SlotRow &row = app::layout::slotRows[size_t(slot - 1)];
    QPoint corner;
    for (const app::layout::Control &c : app::layout::fixedControls) {
        if (qstrcmp(c.name, row.groupBox) == 0)
            corner = c.geometry.topLeft();
    }
    return corner + QPoint(row.address.x + row.address.width / 2,
                           row.address.y + app::layout::fieldHeight / 2);
}

// A port of 127.0.0.1 that nothing listens on now.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class UnattendedTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void theSlotsRunWithoutAClick_data();
    void theSlotsRunWithoutAClick();
    void noBoxWaitsForAnybodyAtTheStart();
    void noBoxWaitsForAnybodyAtTheClose_data();
    void noBoxWaitsForAnybodyAtTheClose();
    void aSecondStartStartsTheSlotsOfTheRunningWindow();
    void slotsOfOnePaneTakeTurns();
    void failingLoadsAreToldWhenTheyBeginAndWhenTheyEnd();
    void anEditSurvivesTheXServerEnding();

private:
    httptest::HttpServer m_server;
};

void UnattendedTest::initTestCase()
{
    QVERIFY(m_server.isListening());
    for (const char *path : {"/one", "/five", "/six", "/turn1", "/turn2", "/turn3", "/turn4"})
        m_server.serveHtml(QString::fromLatin1(path), "<title>page</title><p>page</p>");
}

void UnattendedTest::theSlotsRunWithoutAClick_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("oneRuns");
    QTest::addColumn<bool>("fiveRuns");
    QTest::addColumn<QStringList>("lines"); // each line starts so
    const QString six = QStringLiteral("torvelle: slot 6 not started: 'x' is not a valid integer value");
    // Slot 2 has no address (unused), slot 6 a refused interval.
    QTest::newRow("every slot") << QStringList{"--start"} << true << true << QStringList{six};
    QTest::newRow("named slots") << QStringList{"--start=5"} << false << true << QStringList{};
    QTest::newRow("a named slot without an address")
        << QStringList{"--start=2,5"} << false << true
        << QStringList{QStringLiteral("torvelle: slot 2 not started: it has no address")};
    QTest::newRow("a named slot that cannot start")
        << QStringList{"--start=1,6"} << true << false << QStringList{six};
}

void UnattendedTest::theSlotsRunWithoutAClick()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, oneRuns);
    QFETCH(bool, fiveRuns);
    QFETCH(QStringList, lines);
    m_server.clearRequests();
    const QByteArray base = m_server.url().toString().toLatin1();
    Folder folder({{1, {base + "one", "2"}}, {2, {"", "5"}}, {5, {base + "five", "3"}},
                   {6, {base + "six", "x"}}});
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(run.start(arguments));
    QVERIFY(run.waitUntilUp(x));

    // Five loads of each running slot, one interval apart: nobody clicked.
    const auto countsReach = [&](qsizetype n) {
        return (!oneRuns || m_server.requestCount(QStringLiteral("/one")) >= n)
            && (!fiveRuns || m_server.requestCount(QStringLiteral("/five")) >= n);
    };
    QVERIFY(QTest::qWaitFor([&] { return countsReach(5); }, 30000));
    for (const auto &[runs, path, periodMs] : {std::tuple{oneRuns, QStringLiteral("/one"), 2000},
                                               std::tuple{fiveRuns, QStringLiteral("/five"), 3000}}) {
        if (!runs)
            continue;
        QString why;
        Schedule schedule = onItsSchedule(m_server.arrivals(path), periodMs, &why);
        if (schedule == Schedule::LastLate) {
            const qsizetype seen = m_server.requestCount(path);
            QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount(path) > seen; }, periodMs + 5000));
            schedule = onItsSchedule(m_server.arrivals(path), periodMs, &why);
        }
        QVERIFY2(schedule == Schedule::Kept, qPrintable(why));
    }
    QCOMPARE(m_server.requestCount(QStringLiteral("/one")) > 0, oneRuns);
    QCOMPARE(m_server.requestCount(QStringLiteral("/five")) > 0, fiveRuns);
    QCOMPARE(m_server.requestCount(QStringLiteral("/six")), 0);
    // No box: the main window is the run's only one.
    QCOMPARE(x.windowsOf(run.pid()).size(), 1);

    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.endsWithStatusZero(endTimeoutMs));
    QCOMPARE(run.logLines(), lines);
}

void UnattendedTest::noBoxWaitsForAnybodyAtTheStart()
{
    // dot.ini cannot be made: a plain start shows an error box before the window; unattended,
    // one line says so and the window comes up.
    Folder folder({});
    QVERIFY(folder.ready);
    QVERIFY(testfiles::replaceWithDirectory(folder.settingsPath()));
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(run.start({QStringLiteral("--start")}));
    // Shown at once, without the fade, as after the box.
    QVERIFY(run.waitForWindow(x));
    QTRY_COMPARE_WITH_TIMEOUT(run.logLines().size(), 1, 10000);
    QVERIFY2(run.logLines().first().contains(folder.settingsPath()), qPrintable(run.logLines().first()));
    QTest::qWait(1000);
    QCOMPARE(x.windowsOf(run.pid()).size(), 1);
    QCOMPARE(run.logLines().size(), 1);
    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.endsWithStatusZero(endTimeoutMs));
}

void UnattendedTest::noBoxWaitsForAnybodyAtTheClose_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("unattended");
    QTest::newRow("--start") << QStringList{QStringLiteral("--start")} << true;
    QTest::newRow("a plain start") << QStringList{} << false;
}

void UnattendedTest::noBoxWaitsForAnybodyAtTheClose()
{
    // dot.ini can be written at the start and not at the close. (Root writes a read-only file
    // or folder all the same: a directory in its place fails for everybody.)
    QFETCH(QStringList, arguments);
    QFETCH(bool, unattended);
    Folder folder({{1, {"stored.example", "30"}}});
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(run.start(arguments));
    QVERIFY(run.waitUntilUp(x));
    const xcb_window_t window = x.windowOf(run.pid());
    // Past the autosave of the window's placing: the close is the first write that fails.
    QTest::qWait(3000);
    QVERIFY(testfiles::replaceWithDirectory(folder.settingsPath()));
    x.closeWindow(window);

    const QString line = QStringLiteral("torvelle: ") + testfiles::unableToWrite(folder.settingsPath());
    if (unattended) {
        // One line, and the run ends by itself as a close does.
        QVERIFY(run.endsWithStatusZero(endTimeoutMs));
        QCOMPARE(run.logLines(), QStringList{line});
        return;
    }
    // A plain start asks a person: the box stays until it is answered, and the run with it.
    // (The faded main window may still be mapped, above or below it.)
    auto box = [&] {
        QList<xcb_window_t> windows = x.windowsOf(run.pid());
        windows.removeAll(window);
        return windows.isEmpty() ? xcb_window_t(XCB_WINDOW_NONE) : windows.last();
    };
    QTRY_VERIFY_WITH_TIMEOUT(box() != XCB_WINDOW_NONE, endTimeoutMs);
    QTest::qWait(1000);
    QVERIFY(run.isRunning());
    QCOMPARE(run.logLines(), QStringList());
    x.closeWindow(box());
    QVERIFY(run.endsWithStatusZero(endTimeoutMs));
    QCOMPARE(run.logLines(), QStringList());
}

void UnattendedTest::aSecondStartStartsTheSlotsOfTheRunningWindow()
{
    m_server.clearRequests();
    const QByteArray base = m_server.url().toString().toLatin1();
    Folder folder({{1, {base + "one", "1"}}, {5, {base + "five", "1"}}});
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun first(folder.dir.path());
    QVERIFY(first.start());
    QVERIFY(first.waitUntilUp(x));
    QVERIFY(!QTest::qWaitFor([&] { return m_server.totalRequestCount() > 0; }, 1500));

    AppRun second(folder.dir.path());
    QVERIFY(second.start({QStringLiteral("--start=1")}));
    QVERIFY(second.endsWithStatusZero(endTimeoutMs));
    QCOMPARE(second.logLines(),
             QStringList{QStringLiteral("torvelle: already running with %1; its window was brought "
                                        "to the front and asked to start the slots")
                             .arg(folder.settingsPath())});
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/one")) >= 2, 10000);
    QCOMPARE(m_server.requestCount(QStringLiteral("/five")), 0);

    QCOMPARE(::kill(pid_t(first.pid()), SIGTERM), 0);
    QVERIFY(first.endsWithStatusZero(endTimeoutMs));
    QCOMPARE(first.logLines(), QStringList());
}

void UnattendedTest::slotsOfOnePaneTakeTurns()
{
    // Four slots of the upper pane at 4 s: their loads come 1 s apart, each slot's 4 s apart.
    m_server.clearRequests();
    const QByteArray base = m_server.url().toString().toLatin1();
    QMap<int, SlotText> slots;
    for (int n = 1; n <= 4; ++n)
        slots.insert(n, {base + "turn" + QByteArray::number(n), "4"});
    Folder folder(slots);
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(run.start({QStringLiteral("--start")}));
    QVERIFY(run.waitUntilUp(x));

    // Taken together, the four slots' loads keep one schedule at 1 s, in turn: 1 2 3 4 1 2 3 4 1
    // (all at once would be some milliseconds apart).
    const auto judged = [&](int turns, QString *why) {
        QList<std::pair<std::chrono::steady_clock::time_point, int>> loads;
        for (int k = 0; k < turns; ++k) {
            const int n = k % 4 + 1;
            const qsizetype round = k / 4;
            loads.append({m_server.arrivals(QStringLiteral("/turn%1").arg(n)).value(round), n});
        }
        std::sort(loads.begin(), loads.end());
        QList<std::chrono::steady_clock::time_point> times;
        QString order;
        for (const auto &[time, n] : loads) {
            times << time;
            order += QString::number(n);
        }
        const Schedule schedule = onItsSchedule(times, 1000, why);
        *why += QStringLiteral(", order %1").arg(order);
        const bool inTurn = [&] {
            for (qsizetype k = 0; k < loads.size(); ++k) {
                if (loads[k].second != k % 4 + 1)
                    return false;
            }
            return true;
        }();
        return inTurn ? schedule : Schedule::Broken;
    };
    QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount(QStringLiteral("/turn1")) >= 3; }, 30000));
    QString why;
    Schedule schedule = judged(9, &why);
    if (schedule == Schedule::LastLate) {
        QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount(QStringLiteral("/turn2")) >= 3; }, 6000));
        schedule = judged(10, &why);
    }
    QVERIFY2(schedule == Schedule::Kept, qPrintable(why));

    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.endsWithStatusZero(endTimeoutMs));
    QCOMPARE(run.logLines(), QStringList());
}

void UnattendedTest::failingLoadsAreToldWhenTheyBeginAndWhenTheyEnd()
{
    // The network comes up after the start: nothing listens at the slot's address at first.
    const quint16 port = freePort();
    QVERIFY(port != 0);
    const QString address = QStringLiteral("http://127.0.0.1:%1/up").arg(port);
    Folder folder({{1, {address.toLatin1(), "1"}}});
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun run(folder.dir.path());
    QVERIFY(run.start({QStringLiteral("--start")}));
    QVERIFY(run.waitUntilUp(x));
    const QString failing =
            QStringLiteral("torvelle: slot 1: %1 does not load; trying again at each load").arg(address);
    QTRY_COMPARE_WITH_TIMEOUT(run.logLines(), QStringList{failing}, 15000);
    // Three more failed loads say nothing more.
    QTest::qWait(3000);
    QCOMPARE(run.logLines(), QStringList{failing});

    httptest::HttpServer late(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(late.isListening());
    late.serveHtml(QStringLiteral("/up"), "<title>up</title><p>up</p>");
    const QString again = QStringLiteral("torvelle: slot 1: %1 loads again").arg(address);
    QTRY_VERIFY_WITH_TIMEOUT(late.requestCount(QStringLiteral("/up")) >= 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(run.logLines(), (QStringList{failing, again}), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(late.requestCount(QStringLiteral("/up")) >= 4, 10000);
    QCOMPARE(run.logLines(), (QStringList{failing, again}));

    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.endsWithStatusZero(endTimeoutMs));
    QCOMPARE(run.logLines(), (QStringList{failing, again}));
}

void UnattendedTest::anEditSurvivesTheXServerEnding()
{
    // An X server of this test's own, to end.
    QProcess server;
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                          QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("1280x1024x24")});
    QVERIFY(server.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        server.terminate();
        server.waitForFinished(10000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
    const QByteArray display = ':' + server.readLine().trimmed();
    XServer x(display.constData());
    QVERIFY(x.isOpen());

    Folder folder({{1, {"stored.example", "30"}}});
    QVERIFY(folder.ready);
    AppRun run(folder.dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    run.process().setProcessEnvironment(environment);
    QVERIFY(run.start());
    QVERIFY(run.waitUntilUp(x));
    const xcb_window_t window = x.windowOf(run.pid());
    const std::optional<QPoint> origin = x.originOf(window);
    QVERIFY(origin);

    // Slot 1's address field: the end of its text, then three more letters.
    x.click(*origin + slotAddressCentre(1));
    QTRY_VERIFY(x.hasFocus(window));
    QVERIFY(x.press(0xff57)); // End
    QVERIFY(x.type("abc"));
    QTest::qWait(1000); // the autosave comes 2 s after the edit; the server goes before
    server.terminate();
    QVERIFY(run.process().waitForFinished(endTimeoutMs));
    QCOMPARE(run.process().exitCode(), 1);

    const settings::ProfileFile saved(folder.settingsPath());
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("1"), QString()),
             QStringLiteral("stored.exampleabc"));
    // One line of Torvelle's, none of Qt's or GTK's ("The X11 connection broke", "Gdk").
    const QString errors = QString::fromLocal8Bit(run.process().readAllStandardError());
    QVERIFY2(!errors.contains(QLatin1String("X11")) && !errors.contains(QLatin1String("Gdk")),
             qPrintable(errors));
    QStringList lines;
    for (const QString &line : errors.split(u'\n')) {
        if (line.startsWith(QLatin1String("torvelle: ")))
            lines << line;
    }
    QCOMPARE(lines, QStringList{QStringLiteral("torvelle: the X display %1 is gone; the settings "
                                               "were saved to %2")
                                    .arg(QString::fromLatin1(display), folder.settingsPath())});
}

QTEST_GUILESS_MAIN(UnattendedTest)
#include "tst_unattended.moc"
