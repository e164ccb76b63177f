// The real executable as users start it. A termination signal ends the run at every moment,
// from main's first steps to the fade-out, with status 0 and without blanking dot.ini; and
// one run per settings file: a second start shows the first window and ends.
#include "apprun.h"
#include "testfiles.h"
#include "xserver.h"

#include "settings/profilefile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using xserver::XServer;

namespace {

// The longest wait for a run to end after its signal. The time it really took is only printed by
// qInfo, so a slow end within this limit still passes.
constexpr int endTimeoutMs = 20000;

// The tests compare the file with these bytes and repeat stored.example, lower.example and 30 as
// literals, so a change here has to be made there too.
const QByteArray storedSettings = "[Form]\r\nTop=100\r\nLeft=120\r\nHeight=449\r\nWidth=625\r\n"
                                  "[TXT]\r\n1=stored.example\r\n5=lower.example\r\n"
                                  "[Time]\r\n1=30\r\n";

// Picks what the test waits for before it sends the signal. The delay column has no effect for
// BeforeTheWindow, which sends the signal as soon as the run catches it.
enum class Moment {
    BeforeTheWindow,   // main has begun, nothing is shown yet
    AfterMapping,      // the window is mapped and fading in; `delay` after that
    WithTheErrorBox,   // dot.ini cannot be made: the start-up error box is up
    DuringTheFadeOut,  // the window was asked to close and is fading out
};

// A folder with the executable and, unless told otherwise, a dot.ini with stored texts.
struct Folder
{
    Folder()
    {
        // ready turns true only when the folder exists, the executable is in it and dot.ini is
        // written. A constructor returns nothing, so each test checks ready first.
        if (dir.isValid() && AppRun::install(dir.path()))
            ready = testfiles::writeFile(settingsPath(), storedSettings);
    }
    QString settingsPath() const { return dir.filePath(QStringLiteral("dot.ini")); }

    // Removed from disk with the Folder. The tests declare the Folder before the AppRun that works
    // in it, so the run is destroyed first.
    QTemporaryDir dir;
    bool ready = false;
};

} // namespace

// Lets a Moment travel in a test data column and come back through QFETCH. The macro specialises a
// Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Moment)

class AppRunsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aSignalEndsTheRunAtEveryMoment_data();
    void aSignalEndsTheRunAtEveryMoment();
    void aSecondStartShowsTheRunningWindowAndEnds();
    void aKilledRunDoesNotBlockTheNextStart();
};

void AppRunsTest::aSignalEndsTheRunAtEveryMoment_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("before the window, SIGTERM") << Moment::BeforeTheWindow << 0 << SIGTERM;
    QTest::newRow("before the window, SIGHUP") << Moment::BeforeTheWindow << 0 << SIGHUP;
    QTest::newRow("0 ms after mapping, SIGTERM") << Moment::AfterMapping << 0 << SIGTERM;
    QTest::newRow("0 ms after mapping, SIGINT") << Moment::AfterMapping << 0 << SIGINT;
    QTest::newRow("50 ms after mapping, SIGHUP") << Moment::AfterMapping << 50 << SIGHUP;
    QTest::newRow("100 ms after mapping, SIGTERM") << Moment::AfterMapping << 100 << SIGTERM;
    QTest::newRow("with the error box, SIGINT") << Moment::WithTheErrorBox << 0 << SIGINT;
    QTest::newRow("with the error box, SIGTERM") << Moment::WithTheErrorBox << 0 << SIGTERM;
    // 300 ms lies inside the fade-out; the test checks that the window is still there after this
    // delay, so a shorter fade-out fails these rows instead of testing nothing.
    QTest::newRow("during the fade-out, SIGHUP") << Moment::DuringTheFadeOut << 300 << SIGHUP;
    QTest::newRow("during the fade-out, SIGTERM") << Moment::DuringTheFadeOut << 300 << SIGTERM;
}

void AppRunsTest::aSignalEndsTheRunAtEveryMoment()
{
    QFETCH(Moment, moment);
    QFETCH(int, delayMs);
    QFETCH(int, signalNumber);
    Folder folder;
    QVERIFY(folder.ready);
    // A directory in the place of dot.ini has to be there before the start, since it is what makes
    // the run show its error box.
    if (moment == Moment::WithTheErrorBox)
        QVERIFY(testfiles::replaceWithDirectory(folder.settingsPath()));
    XServer x;
    QVERIFY(x.isOpen());

    AppRun run(folder.dir.path());
    QVERIFY(run.start());
    // By default these signals kill a process. Sent before the handlers are in place, one would
    // end the run as killed and not with status 0.
    QVERIFY(run.waitUntilCatching());
    switch (moment) {
    case Moment::BeforeTheWindow:
        break;
    case Moment::AfterMapping:
    case Moment::WithTheErrorBox:
        // Both moments wait for a window of this process; with dot.ini blocked, that window is the
        // error box.
        QVERIFY(run.waitForWindow(x));
        QTest::qSleep(delayMs);
        break;
    case Moment::DuringTheFadeOut:
        QVERIFY(run.waitUntilUp(x));
        x.closeWindow(x.windowOf(run.pid()));
        QTest::qSleep(delayMs);
        // Without this check a window that is already gone would let the row pass without a signal
        // during the fade-out.
        QVERIFY2(x.windowOf(run.pid()) != XCB_WINDOW_NONE, "the fade-out is already over");
        break;
    }
    // Taken while the run is alive: once it has ended, its children get another parent and can no
    // longer be found from its pid.
    const QList<int> helpers = run.descendants();

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid_t(run.pid()), signalNumber), 0);
    QVERIFY2(run.endsWithStatusZero(endTimeoutMs),
             qPrintable(QStringLiteral("status %1, %2").arg(run.process().exitCode())
                            .arg(run.process().exitStatus() == QProcess::NormalExit
                                     ? QStringLiteral("ended") : QStringLiteral("killed"))
                            + u'\n' + QString::fromLocal8Bit(run.process().readAllStandardError())));
    qInfo("signal to exit: %lld ms", sinceSignal.elapsed());
    // Helper processes may outlast the run for a moment, so the check is repeated for up to 10
    // seconds until none of them is left.
    QTRY_COMPARE_WITH_TIMEOUT(AppRun::running(helpers), QList<int>(), 10000);
    QCOMPARE(run.logLines(), QStringList());

    // There is no settings file to read here. The directory must still be one, which shows that
    // the run did not replace it.
    if (moment == Moment::WithTheErrorBox) {
        QVERIFY(QFileInfo(folder.settingsPath()).isDir());
        return;
    }
    // Before the texts are loaded nothing is written; during the fade-out they are saved.
    const settings::ProfileFile saved(folder.settingsPath());
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("1"), QString()),
             QStringLiteral("stored.example"));
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("5"), QString()),
             QStringLiteral("lower.example"));
    QCOMPARE(saved.value(QStringLiteral("Time"), QStringLiteral("1"), QString()),
             QStringLiteral("30"));
    // The fade-out saves the file and may lay it out anew, so there only the values count. At the
    // other moments it must be the same byte for byte.
    if (moment != Moment::DuringTheFadeOut)
        QCOMPARE(testfiles::readFile(folder.settingsPath()), storedSettings);
}

void AppRunsTest::aSecondStartShowsTheRunningWindowAndEnds()
{
    Folder folder;
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    AppRun first(folder.dir.path());
    QVERIFY(first.start());
    QVERIFY(first.waitUntilUp(x));
    const xcb_window_t window = x.windowOf(first.pid());
    // Another window over it, as when the user has switched to other work.
    x.coverScreen();
    // If the window were still on top, the later check that the second start raised it would pass
    // without proving anything.
    QVERIFY(x.topWindow() != window);

    AppRun second(folder.dir.path());
    QVERIFY(second.start());
    QVERIFY(second.endsWithStatusZero(endTimeoutMs));
    const QStringList lines = second.logLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("torvelle: already running with ")
                                      + folder.settingsPath()),
             qPrintable(lines.first()));
    QVERIFY(first.isRunning());
    // The first run raises its window in its own time, perhaps after the second has ended, hence
    // the repeated check.
    QTRY_COMPARE_WITH_TIMEOUT(x.topWindow(), window, 10000);

    // A copy in another folder has its own dot.ini and runs beside it.
    Folder other;
    QVERIFY(other.ready);
    AppRun beside(other.dir.path());
    QVERIFY(beside.start());
    QVERIFY(beside.waitForWindow(x));
    QVERIFY(first.isRunning());

    QCOMPARE(::kill(pid_t(beside.pid()), SIGTERM), 0);
    QCOMPARE(::kill(pid_t(first.pid()), SIGTERM), 0);
    QVERIFY(beside.endsWithStatusZero(endTimeoutMs));
    QVERIFY(first.endsWithStatusZero(endTimeoutMs));
    // The notice about the running window belongs to the second start; the first run must have
    // logged nothing.
    QCOMPARE(first.logLines(), QStringList());
    const settings::ProfileFile saved(folder.settingsPath());
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("1"), QString()),
             QStringLiteral("stored.example"));
}

void AppRunsTest::aKilledRunDoesNotBlockTheNextStart()
{
    Folder folder;
    QVERIFY(folder.ready);
    XServer x;
    QVERIFY(x.isOpen());
    {
        // The inner block destroys this AppRun before the next one starts in the same folder.
        AppRun killed(folder.dir.path());
        QVERIFY(killed.start());
        QVERIFY(killed.waitForWindow(x));
        const QList<int> helpers = killed.descendants();
        // SIGKILL cannot be caught, so the run has no chance to clean up whatever marks it as
        // running.
        QCOMPARE(::kill(pid_t(killed.pid()), SIGKILL), 0);
        QVERIFY(killed.process().waitForFinished(endTimeoutMs));
        // The signal reaches the main process alone. Its helpers have to notice and end by
        // themselves before the next start is tried.
        QTRY_COMPARE_WITH_TIMEOUT(AppRun::running(helpers), QList<int>(), 10000);
    }
    AppRun next(folder.dir.path());
    QVERIFY(next.start());
    QVERIFY(next.waitUntilUp(x));
    QVERIFY(next.isRunning());
    QCOMPARE(::kill(pid_t(next.pid()), SIGTERM), 0);
    QVERIFY(next.endsWithStatusZero(endTimeoutMs));
    // An empty log shows that the next start did not take the killed run for a running one.
    QCOMPARE(next.logLines(), QStringList());
}

QTEST_GUILESS_MAIN(AppRunsTest)
#include "tst_app_runs.moc"
