// The application as the benchmarks run it: its window started as the executable starts it
// (engine flags, skin, a profile of its own), and, for the benchmarks that run it as a child
// process of themselves, both ends of the lines the two processes exchange.
#pragma once

#include "browsertestmain.h"

#include "app/skin.h"
#include "app/tform1.h"
#include "browser/engine/engine.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

namespace benchapp {

using Clock = std::chrono::steady_clock;

// The application object as the executable makes it; null (and why, logged) when the engine
// cannot run here.
inline std::unique_ptr<QApplication> startApplication(int &argc, char **argv)
{
    browser::engine::prepare();
    auto application = std::make_unique<QApplication>(argc, argv);
    if (!testsupport::startEngine())
        return nullptr;
    application->setApplicationName(QStringLiteral("torvelle"));
    app::applySkin(*application);
    return application;
}

// The main window with its settings in a scratch folder that lasts as long as it does.
class Window
{
public:
    Window() : m_form(optionsFor(m_settingsFolder)) {}

    app::TForm1 &form() { return m_form; }
    QPushButton *button(int number) const
    {
        return m_form.findChild<QPushButton *>(QStringLiteral("Button%1").arg(number));
    }

private:
    static app::TForm1::Options optionsFor(const QTemporaryDir &folder)
    {
        app::TForm1::Options options;
        options.settingsDirectory = folder.path();
        return options;
    }

    QTemporaryDir m_settingsFolder; // before the form: it is made first
    app::TForm1 m_form;
};

// Steady-clock times cross the process boundary as nanoseconds: both processes read the
// same monotonic clock.
inline qint64 toNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

inline Clock::time_point fromNs(qint64 ns)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// ---- the application (child side) ----

// A line to the benchmark, at once.
inline void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One slot's run, as the child reports it in its "slot" line.
struct SlotRecord
{
    qint64 startNs = 0;
    qint64 stopNs = 0;
    int ticks = 0;
    bool counting = false;
    bool stopping = false;
};

// Presses the slot's Start and tells the benchmark when.
inline void startSlot(Window &window, int n, SlotRecord &record)
{
    record.counting = true;
    record.startNs = toNs(Clock::now());
    window.button(8 + n)->click();
    say("start " + QByteArray::number(n) + ' ' + QByteArray::number(record.startNs));
}

// Counts the slot's loads while it is started; once it is stopping, presses its Stop right
// after its next load, so nothing of the slot's is left half-done, then calls `stopped`.
inline void countUntilStopped(Window &window, int n, SlotRecord &record, std::function<void()> stopped)
{
    app::TForm1 &form = window.form();
    QObject::connect(form.slot(n), &refresh::Slot::reloadRequested, &form, [&window, &form, n, &record, stopped] {
        if (!record.counting)
            return;
        ++record.ticks;
        if (!record.stopping)
            return;
        record.counting = false;
        QTimer::singleShot(0, &form, [&window, n, &record, stopped] {
            window.button(8 + n)->click();
            record.stopNs = toNs(Clock::now());
            stopped();
        });
    });
}

inline void sayRecord(int n, const SlotRecord &record)
{
    say("slot " + QByteArray::number(n) + ' ' + QByteArray::number(record.startNs) + ' '
        + QByteArray::number(record.stopNs) + ' ' + QByteArray::number(record.ticks));
}

// "loaded" once each of these panes has finished its next load.
inline void sayWhenLoaded(app::TForm1 &form, const std::set<int> &panes)
{
    auto loaded = std::make_shared<size_t>(0);
    for (int pane : panes) {
        QObject::connect(form.pane(pane), &browser::Pane::loadFinished, &form,
                         [loaded, count = panes.size()](bool ok) {
            if (!ok)
                std::fprintf(stderr, "a pane failed to load\n");
            if (++*loaded == count)
                say("loaded");
        }, Qt::SingleShotConnection);
    }
}

// The benchmark's commands, a line each on stdin. When the benchmark is gone, the
// application ends with 1.
class Commands
{
public:
    explicit Commands(std::function<void(const QByteArray &)> handle)
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this, handle] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                m_notifier.setEnabled(false);
                QCoreApplication::exit(1);
                return;
            }
            m_input.append(buffer, got);
            while (m_input.contains('\n')) {
                const QByteArray line = m_input.left(m_input.indexOf('\n'));
                m_input.remove(0, line.size() + 1);
                handle(line);
            }
        });
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_input;
};

// Shows the window and runs until it has closed ("closed" to the benchmark); ends with 1
// after `bound` even if the benchmark never says stop.
inline int runUntilClosed(Window &window, QApplication &application, std::chrono::minutes bound)
{
    QObject::connect(&window.form(), &app::TForm1::closed, &application, [] {
        say("closed");
        QCoreApplication::quit();
    });
    QTimer::singleShot(bound, &application, [] { QCoreApplication::exit(1); });
    window.form().FormCreate();
    return application.exec();
}

// ---- the benchmark (parent side) ----

// This program run again with --child and the given arguments: each line it writes to stdout
// or stderr goes to a handler; the event loop ends when it does. Killed after `bound`, when
// it has hung.
class Child
{
public:
    using LineHandler = std::function<void(const QByteArray &)>;

    Child(LineHandler onLine, LineHandler onErrorLine)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this, onErrorLine] {
            process.setReadChannel(QProcess::StandardError);
            while (process.canReadLine())
                onErrorLine(process.readLine().trimmed());
            process.setReadChannel(QProcess::StandardOutput);
        });
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this, onLine] {
            while (process.canReadLine())
                onLine(process.readLine().trimmed());
        });
        QObject::connect(&process, &QProcess::finished, &process, [] { QCoreApplication::quit(); });
    }

    // False (and why, on stderr) when it does not start.
    bool start(const QStringList &arguments, std::chrono::minutes bound)
    {
        QTimer::singleShot(bound, &process, [this] {
            std::fprintf(stderr, "the run did not finish in time\n");
            failed = true;
            process.kill();
        });
        process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + arguments);
        if (!process.waitForStarted(30000)) {
            std::fprintf(stderr, "could not start the application\n");
            return false;
        }
        return true;
    }

    QProcess process;
    bool failed = false; // killed at the bound
};

struct SlotResult
{
    Clock::time_point start;
    Clock::time_point stop;
    int ticks = 0;
};

// A "slot" line's words: slot, start, stop, ticks.
inline SlotResult slotResult(const QList<QByteArray> &words)
{
    return {fromNs(words[2].toLongLong()), fromNs(words[3].toLongLong()), words[4].toInt()};
}

struct Count
{
    int owed = 0;     // whole intervals between Start and Stop
    int received = 0; // requests for the slot's address
    int missed = 0;   // due loads without a request
    int doubled = 0;  // due loads with more than one
    int stray = 0;    // requests not within half a second of any due time
    double worstLateMs = 0;
    std::vector<double> missedAt; // the missed loads' due times, seconds after the Start

    Count &operator+=(const Count &other)
    {
        owed += other.owed;
        received += other.received;
        missed += other.missed;
        doubled += other.doubled;
        stray += other.stray;
        worstLateMs = std::max(worstLateMs, other.worstLateMs);
        missedAt.insert(missedAt.end(), other.missedAt.begin(), other.missedAt.end());
        return *this;
    }
};

// The slot owes one load per whole interval between its Start and its Stop; each arrival
// counts for the due time it is within half a second of.
inline Count countLoads(const SlotResult &slot, int intervalSeconds, const QList<Clock::time_point> &arrivals)
{
    using Millis = std::chrono::duration<double, std::milli>;
    Count count;
    const double interval = intervalSeconds;
    count.owed = int(std::lround(Millis(slot.stop - slot.start).count() / 1000.0 / interval));
    count.received = int(arrivals.size());
    std::vector<int> perDue(size_t(count.owed), 0);
    for (const Clock::time_point arrival : arrivals) {
        const double seconds = Millis(arrival - slot.start).count() / 1000.0;
        const long k = std::lround(seconds / interval);
        if (k < 1 || k > count.owed || std::abs(seconds - double(k) * interval) >= 0.5) {
            ++count.stray;
            continue;
        }
        if (perDue[size_t(k - 1)]++ == 0)
            count.worstLateMs = std::max(count.worstLateMs, (seconds - double(k) * interval) * 1000.0);
    }
    for (size_t k = 0; k < perDue.size(); ++k) {
        if (perDue[k] == 0) {
            ++count.missed;
            count.missedAt.push_back(double(k + 1) * interval);
        }
        count.doubled += perDue[k] > 1;
    }
    return count;
}

inline double mib(qint64 kb)
{
    return double(kb) / 1024.0;
}

inline QString uniqueText(qint64 kb)
{
    return kb < 0 ? QStringLiteral("(pages counted once: needs root)")
                  : QStringLiteral("%1 MiB, each resident page once").arg(mib(kb), 0, 'f', 1);
}

// "\n    3 x torvelle: ..." for each start of a line the application wrote; empty for none.
template <typename Map>
QByteArray logLinesText(const Map &linesByStart)
{
    QByteArray lines;
    for (const auto &[start, count] : linesByStart)
        lines += "\n    " + QByteArray::number(count) + " x " + start;
    return lines;
}

} // namespace benchapp
