// The real executable, started as a user starts it: a copy in a folder of its own, so its
// dot.ini is that folder's, on the test's X server, with the environment of the test run.
#pragma once

#include "busymachine.h"
#include "proctree.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>

class AppRun
{
public:
    // The executable under test: the one the test run names (a test built once and run
    // against each engine's app), else the one the test was built with.
    static QString executable()
    {
        const QString named = qEnvironmentVariable("TORVELLE_TEST_EXECUTABLE");
#ifdef TORVELLE_EXECUTABLE
        if (named.isEmpty())
            return QStringLiteral(TORVELLE_EXECUTABLE);
#endif
        return named;
    }

    // Copies the executable into `folder` (once); false if it cannot.
    static bool install(const QString &folder)
    {
        const QString target = folder + QStringLiteral("/torvelle");
        return QFile::exists(target) || QFile::copy(executable(), target);
    }

    explicit AppRun(const QString &folder)
    {
        // A test runner may have been started with these ignored; a user's session has not.
        m_process.setChildProcessModifier([] {
            for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
                ::signal(signalNumber, SIG_DFL);
        });
        m_process.setProgram(folder + QStringLiteral("/torvelle"));
    }
    ~AppRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QStringList &arguments = {})
    {
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(10000);
    }

    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    // main() has begun: its handler for SIGTERM is in place.
    bool waitUntilCatching(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return catchesSigterm() || !isRunning(); }, timeoutMs)
            && isRunning();
    }

    // The first window of the process is mapped (the main window, or an error box before it).
    bool waitForWindow(xserver::XServer &x, int timeoutMs = 30000)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs && isRunning()) {
            if (x.windowOf(pid()) != XCB_WINDOW_NONE)
                return true;
            QTest::qSleep(2); // polled tightly: the moments after mapping are what is tested
        }
        return false;
    }

    // The window is up: mapped and fully faded in, its texts loaded.
    bool waitUntilUp(xserver::XServer &x, int timeoutMs = 30000)
    {
        return waitForWindow(x, timeoutMs)
            && QTest::qWaitFor([&] { return x.isOpaque(x.windowOf(pid())); }, timeoutMs);
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Waits for the end; true if it ended by itself with status 0.
    bool endsWithStatusZero(int timeoutMs)
    {
        const bool ended = m_process.waitForFinished(timeoutMs);
        if (ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0)
            return true;
        // Why not, for whoever reads the failure.
        const QStringList lines = errors().split(u'\n');
        const QString how = !ended ? QStringLiteral("has not ended")
            : m_process.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("crashed")
            : QStringLiteral("ended with status %1").arg(m_process.exitCode());
        qWarning("the run %s; its last lines on stderr:\n%s", qPrintable(how),
                 qPrintable(lines.mid(std::max<qsizetype>(0, lines.size() - 20)).join(u'\n')));
        return false;
    }

    // Everything the run has written to stderr so far.
    QString errors()
    {
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errors;
    }

    // The "torvelle: " lines the run has written so far. On a busy machine a renderer may leave
    // its pane's question unanswered for a second as a load falls due, which a pane whose loads
    // leave from the renderer (WebKitGTK) ends, and says so: a line or two of that kind are
    // left out. More stay in, so a pane that ended its renderer at every load would show.
    QStringList logLines()
    {
        constexpr qsizetype mostLeftOut = 2;
        const QStringList all = allLogLines();
        QStringList lines;
        for (const QString &line : all) {
            if (!busymachine::isRendererEndedForLoad(line))
                lines << line;
        }
        return all.size() - lines.size() > mostLeftOut ? all : lines;
    }

    // Every "torvelle: " line the run has written so far.
    QStringList allLogLines()
    {
        QStringList lines;
        for (const QString &line : errors().split(u'\n')) {
            if (line.startsWith(QLatin1String("torvelle: ")))
                lines << line;
        }
        return lines;
    }

    // The engine's helper processes and anything else the run started.
    QList<int> descendants() const
    {
        QList<int> pids;
        for (const proctree::ProcessMemory &process : proctree::processTree(int(pid()))) {
            if (process.pid != int(pid()))
                pids << process.pid;
        }
        return pids;
    }

    // Still running: present and not a zombie waiting for its new parent.
    static QList<int> running(const QList<int> &pids)
    {
        QList<int> alive;
        for (int pid : pids) {
            const QList<QByteArray> fields = proctree::statFields(pid);
            if (!fields.isEmpty() && fields.first() != "Z")
                alive << pid;
        }
        return alive;
    }

private:
    bool catchesSigterm() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
        }
        return false;
    }

    QProcess m_process;
    QString m_errors; // stderr read so far
};
