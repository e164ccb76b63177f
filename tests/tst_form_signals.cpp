// SIGTERM, SIGINT and SIGHUP at a running window: what was typed is in dot.ini, the process
// ends with status 0 and the engine's helper processes end with it. The window runs in a
// child run of this program, wired as the application wires it.
#include "browsertestmain.h"
#include "testfiles.h"

#include "app/terminationsignals.h"
#include "app/tform1.h"
#include "browser/pane.h"
#include "settings/profilefile.h"
#include "browser/engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Typed by the child and compared by the parent, each a separate run with its own copy. It differs
// from the stored.example written to dot.ini beforehand, so finding it there proves a save.
const QString typedAddress = QStringLiteral("typed.example/after-start");

// The child: the window with its texts loaded, a typed address and a moved window that only
// a save at the signal can have written (the autosave is an hour away).
int runWindow(int argc, char *argv[])
{
    browser::engine::prepare();
    QApplication application(argc, argv);
    if (!testsupport::startEngine())
        return 1;
    app::TForm1::Options options;
    // The folder the parent passed after --window; main() has checked that it is there.
    options.settingsDirectory = QString::fromLocal8Bit(argv[2]);
    options.fadeDuration = 10ms;
    options.autosaveDelay = 1h;
    app::TForm1 form(options);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form,
                     [&form] { form.saveForSessionEnd(); });
    QObject::connect(&form, &app::TForm1::closed, &application, &QCoreApplication::quit);
    app::TerminationSignals termination;
    // The codes 1 and 3 tell the two early failures apart. Either way the child ends without its
    // "ready" line, which releases the parent from its wait.
    if (!termination.isActive())
        return 3;
    QObject::connect(&termination, &app::TerminationSignals::received, &form,
                     &app::TForm1::endForSignal);
    // Each pane shows a page, so each has a renderer that a signal to the group also reaches.
    int pagesShown = 0;
    // Three calls are awaited: one load from each of the two panes and one from the created
    // handler. The line is printed on exactly the third, whatever their order.
    const auto ready = [&] {
        if (++pagesShown != 3)
            return;
        std::fputs("ready\n", stdout);
        // stdout is a pipe here and so fully buffered; without the flush the parent would not see
        // the line while the child runs.
        std::fflush(stdout);
    };
    for (int number : {1, 2})
        QObject::connect(form.pane(number), &browser::Pane::loadFinished, &form, ready,
                         Qt::SingleShotConnection);
    // ready is captured by reference, which holds because it and its counter live in this function
    // until exec() returns.
    QObject::connect(&form, &app::TForm1::created, &form, [&form, &ready] {
        QLineEdit *address = form.slotControls(1).address;
        // Selecting first makes the typed text replace the restored address instead of adding to
        // it.
        address->selectAll();
        QTest::keyClicks(address, typedAddress);
        // From the stored Left 120 and Top 100 this leads to the 127 and 105 that the parent
        // expects.
        form.move(form.pos() + QPoint(7, 5));
        for (int number : {1, 2})
            form.pane(number)->navigate(QStringLiteral("data:text/html,<title>shown</title>"));
        ready();
    });
    form.FormCreate();
    return application.exec();
}

// Reads Linux's /proc. Entries such as "self" fail the number conversion and are skipped.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = testfiles::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            children << pid;
    }
    return children;
}

QList<qint64> descendantsOf(qint64 root)
{
    QList<qint64> found = childrenOf(root);
    // The list grows while it is walked, so grandchildren and deeper levels are visited as well.
    // An index is used because appending can invalidate iterators. The root itself is not in the
    // result.
    for (qsizetype i = 0; i < found.size(); ++i)
        found << childrenOf(found[i]);
    return found;
}

// Still running: present and not a zombie waiting for its new parent.
QList<qint64> running(const QList<qint64> &pids)
{
    QList<qint64> alive;
    for (qint64 pid : pids) {
        const QByteArray stat = testfiles::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z")
            alive << pid;
    }
    return alive;
}

} // namespace

class FormSignalsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aSignalSavesWhatWasTypedAndEndsTheRun_data();
    void aSignalSavesWhatWasTypedAndEndsTheRun();
};

void FormSignalsTest::aSignalSavesWhatWasTypedAndEndsTheRun_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("toTheGroup"); // as a terminal sends Ctrl+C: helpers get it too
    QTest::newRow("SIGTERM") << SIGTERM << true << false;
    QTest::newRow("SIGINT") << SIGINT << true << false;
    QTest::newRow("SIGHUP") << SIGHUP << true << false;
    QTest::newRow("SIGINT to the process group") << SIGINT << true << true;
    QTest::newRow("SIGHUP to the process group") << SIGHUP << true << true;
    // The expected log line in the test names SIGTERM literally, so an unwritable row for another
    // signal would need that text changed too.
    QTest::newRow("SIGTERM, dot.ini cannot be written") << SIGTERM << false << false;
}

void FormSignalsTest::aSignalSavesWhatWasTypedAndEndsTheRun()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, writable);
    QFETCH(bool, toTheGroup);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("dot.ini"));
    // The second address and the interval are not touched by the child; they show that the save
    // keeps restored values along with typed ones.
    QVERIFY(testfiles::writeFile(path, "[Form]\r\nTop=100\r\nLeft=120\r\nHeight=449\r\nWidth=625\r\n"
                                       "[TXT]\r\n1=stored.example\r\n2=second.example\r\n"
                                       "[Time]\r\n1=30\r\n"));

    QProcess child;
    // Runs in the child between fork and exec and makes it the leader of a new process group.
    // Without it, the signal to the group could not be aimed at the child and its helpers apart
    // from this test.
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window"), folder.path()});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
    QCOMPARE(child.readLine(), QByteArray("ready\n"));
    // Collected while the child lives: once it has ended, its helpers get a new parent and can no
    // longer be found through it.
    const QList<qint64> helpers = descendantsOf(child.processId());
    QVERIFY(!helpers.isEmpty());
    // Swapped after "ready", so the texts were loaded from a real file and just the save at the
    // signal fails.
    if (!writable)
        QVERIFY(testfiles::replaceWithDirectory(path));

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    const pid_t pid = pid_t(child.processId());
    // kill() takes a negative pid as the number of a process group.
    QCOMPARE(::kill(toTheGroup ? -pid : pid, signalNumber), 0);
    QVERIFY(child.waitForFinished(10000));
    qInfo("signal to exit: %lld ms", sinceSignal.elapsed());
    // A process killed by an unhandled signal would be reported as CrashExit.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Helpers may outlast the main process briefly, so they are polled for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(running(helpers), QList<qint64>(), 5000);

    QStringList logLines;
    for (const QString &line : QString::fromLocal8Bit(child.readAllStandardError()).split(u'\n')) {
        // Other output on stderr, such as the engine's, is left out of the comparison.
        if (line.startsWith(QLatin1String("torvelle: ")))
            logLines << line;
    }
    if (!writable) {
        QCOMPARE(logLines, QStringList{QStringLiteral("torvelle: could not save the settings on SIGTERM: ")
                                           + testfiles::unableToWrite(path)});
        return;
    }
    QCOMPARE(logLines, QStringList());
    const settings::ProfileFile saved(path);
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("1"), QString()), typedAddress);
    QCOMPARE(saved.value(QStringLiteral("TXT"), QStringLiteral("2"), QString()),
             QStringLiteral("second.example"));
    QCOMPARE(saved.value(QStringLiteral("Time"), QStringLiteral("1"), QString()), QStringLiteral("30"));
    QCOMPARE(saved.value(QStringLiteral("Form"), QStringLiteral("Left"), QString()), QStringLiteral("127"));
    QCOMPARE(saved.value(QStringLiteral("Form"), QStringLiteral("Top"), QString()), QStringLiteral("105"));
}

int main(int argc, char *argv[])
{
    // Decided before an application object is made, since a process can have just one and
    // runWindow() creates its own QApplication. The parent shows no window and gets by with
    // QCoreApplication.
    if (argc == 3 && qstrcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv);
    QCoreApplication application(argc, argv);
    FormSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form_signals.moc"
