// How a page of thousands of frames (iframes) in the upper pane holds back the slot loads of
// the lower pane, and its own: each load's arrival at the server against the time its slot
// was due, with the lower pane alone and with the heavy page above it. Where the time goes:
// the CPU time of each thread of this process (on Qt WebEngine the browser process, whose
// main thread is Qt's) and of each helper process, and the longest the GUI thread went
// without running a 10 ms timer.
//
// Environment:
//   TORVELLE_HEAVY_FRAMES     frames of the heavy page (default 5000)
//   TORVELLE_HEAVY_SRCDOC=1   the frames hold their page inline, asking the server nothing
//   TORVELLE_HEAVY_LOADS      loads of the lower pane per phase (default 20)
//   TORVELLE_HEAVY_PERIOD_MS  the lower pane's interval (default 1000)
//   TORVELLE_HEAVY_UPPER_MS   the upper pane's interval (default 5000)
#include "browsertestmain.h"
#include "benchsupport.h"
#include "httpserver.h"
#include "proctree.h"
#include "testpages.h"

#include "browser/engine/engine.h"
#include "browser/pane.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QVBoxLayout>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

QByteArray heavyPage(int frames, bool srcdoc)
{
    QByteArray html = "<!doctype html><title>heavy</title><link rel=icon href='data:,'>"
                      "<body style='margin:0'>";
    const QByteArray frame = srcdoc ? "<iframe width=8 height=8 srcdoc='<b>x</b>'></iframe>"
                                    : "<iframe width=8 height=8 src='/frame'></iframe>";
    for (int i = 0; i < frames; ++i)
        html += frame;
    return html;
}

// CPU milliseconds of each thread of this process, by thread name.
std::map<QString, double> threadCpuMs()
{
    std::map<QString, double> byName;
    const long ticks = sysconf(_SC_CLK_TCK);
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + u'/' + tid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        QString name = QString::fromLatin1(text.mid(open + 1, close - open - 1));
        // "ThreadPoolForeg" and its numbered kin are one pool.
        while (!name.isEmpty() && name.back().isDigit())
            name.chop(1);
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        byName[name] += (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(ticks);
    }
    return byName;
}

// CPU milliseconds of each helper process, by kind (renderer, utility…).
std::map<QString, double> helperCpuMs()
{
    std::map<QString, double> byKind;
    const int self = int(QCoreApplication::applicationPid());
    for (const proctree::ProcessMemory &process : proctree::processTree(self)) {
        if (process.pid == self)
            continue;
        QString kind = QStringLiteral("other");
        for (const QByteArray &argument : proctree::commandLineOf(process.pid)) {
            if (argument.startsWith("--type="))
                kind = QString::fromLatin1(argument.mid(7));
        }
        byKind[kind] += std::max(0.0, proctree::cpuMsOf(process.pid));
    }
    return byKind;
}

std::map<QString, double> minus(std::map<QString, double> after, const std::map<QString, double> &before)
{
    for (auto &[name, ms] : after) {
        const auto was = before.find(name);
        if (was != before.end())
            ms -= was->second;
    }
    return after;
}

void printTop(const char *what, const std::map<QString, double> &cpu, double seconds)
{
    std::vector<std::pair<double, QString>> sorted;
    for (const auto &[name, ms] : cpu)
        sorted.emplace_back(ms, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("    %s, CPU per second of the run:", what);
    for (std::size_t i = 0; i < sorted.size() && i < 6; ++i) {
        if (sorted[i].first < 1)
            break;
        std::printf(" %s %.0f ms;", qPrintable(sorted[i].second), sorted[i].first / seconds);
    }
    std::printf("\n");
}

struct Lateness
{
    double medianMs = 0;
    double maxMs = 0;
    int missing = 0;
};

// Each due time against the arrival of the request made for it (the k-th arrival after `from`).
Lateness lateness(const std::vector<Clock::time_point> &due, const QList<Clock::time_point> &arrivals,
                  std::size_t from)
{
    Lateness result;
    std::vector<double> samples;
    for (std::size_t i = 0; i < due.size(); ++i) {
        const std::size_t at = from + i;
        if (at >= std::size_t(arrivals.size())) {
            ++result.missing;
            continue;
        }
        samples.push_back(Millis(arrivals.at(qsizetype(at)) - due[i]).count());
    }
    result.medianMs = benchsupport::median(samples);
    result.maxMs = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    return result;
}

struct Phase
{
    Lateness lower;
    Lateness upper;
    double longestStallMs = 0; // of the GUI thread
    double longestAnswerMs = 0; // of the lower pane's renderer to a probe
    int sharedRenderer = -1; // the two panes' pages in one renderer process (-1: not told)
    // The lower pane's loads, worst of each part: the timer late, held for the load before
    // it, from then to the server; and from its asking to its end.
    double worstTickMs = 0;
    double worstHeldMs = 0;
    double worstRestMs = 0;
    double medianTookMs = 0;
    double worstTookMs = 0;
};

// Runs the two panes' slots for `loads` of the lower pane; the upper one loads `upperPath`.
Phase run(httptest::HttpServer &server, httptest::HttpServer &lowerServer, browser::Pane &upper,
          browser::Pane &lower, const QString &upperPath, int loads, int periodMs, int upperMs,
          bool measureCpu)
{
    const std::size_t lowerFrom = std::size_t(lowerServer.requestCount(QStringLiteral("/light")));
    const std::size_t upperFrom = std::size_t(server.requestCount(upperPath));
    std::vector<Clock::time_point> lowerDue;
    std::vector<Clock::time_point> upperDue;
    const Clock::time_point start = Clock::now();

    // The slots' timers: the app's are precise timers of the GUI thread, as these.
    QTimer lowerSlot;
    lowerSlot.setTimerType(Qt::PreciseTimer);
    std::vector<Clock::time_point> lowerAsked;                // when each load was asked for
    std::map<quint64, Clock::time_point> lowerEnded;          // by the id navigate() gave
    std::vector<quint64> lowerIds;
    QObject::connect(&lowerSlot, &QTimer::timeout, &lower, [&] {
        lowerDue.push_back(start + std::chrono::milliseconds(periodMs) * int(lowerDue.size() + 1));
        lowerAsked.push_back(Clock::now());
        lowerIds.push_back(lower.navigate(lowerServer.url(QStringLiteral("/light")).toString()));
    });
    const QMetaObject::Connection ends = QObject::connect(
        &lower, &browser::Pane::loadFinished, &lower,
        [&](bool, quint64 asked) { if (asked) lowerEnded[asked] = Clock::now(); });
    QTimer upperSlot;
    upperSlot.setTimerType(Qt::PreciseTimer);
    QObject::connect(&upperSlot, &QTimer::timeout, &upper, [&] {
        upperDue.push_back(start + std::chrono::milliseconds(upperMs) * int(upperDue.size() + 1));
        upper.navigate(server.url(upperPath).toString());
    });
    // How long the GUI thread goes without running a short timer.
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    Clock::time_point lastBeat = Clock::now();
    double longestStallMs = 0;
    QObject::connect(&beat, &QTimer::timeout, &lower, [&] {
        const Clock::time_point now = Clock::now();
        longestStallMs = std::max(longestStallMs, Millis(now - lastBeat).count());
        lastBeat = now;
    });

    // How long a tiny question to the lower pane's renderer takes to be answered: it goes
    // through the browser side of the engine (on Qt WebEngine, tasks of the GUI thread) to a
    // renderer that has nothing else to do.
    QTimer ask;
    bool asking = false;
    Clock::time_point askedAt;
    double longestAnswerMs = 0;
    QObject::connect(&ask, &QTimer::timeout, &lower, [&] {
        if (asking)
            return;
        asking = true;
        askedAt = Clock::now();
        lower.view()->probe([&asking, &askedAt, &longestAnswerMs, alive = QPointer<QTimer>(&ask)] {
            if (!alive)
                return;
            longestAnswerMs = std::max(longestAnswerMs, Millis(Clock::now() - askedAt).count());
            asking = false;
        });
    });

    const auto threadsBefore = threadCpuMs();
    const auto helpersBefore = helperCpuMs();
    lowerSlot.start(periodMs);
    upperSlot.start(upperMs);
    beat.start(10);
    ask.start(100);
    while (int(lowerDue.size()) < loads)
        QTest::qWait(50);
    lowerSlot.stop();
    upperSlot.stop();
    beat.stop();
    ask.stop();
    if (asking) // never answered within the run
        longestAnswerMs = std::max(longestAnswerMs, Millis(Clock::now() - askedAt).count());
    const double seconds = Millis(Clock::now() - start).count() / 1000.0;
    // What was asked last reaches the server, late or not (what does not is told missing).
    const bool arrived = QTest::qWaitFor([&] {
        return lowerServer.requestCount(QStringLiteral("/light")) >= int(lowerFrom + lowerDue.size())
               && server.requestCount(upperPath) >= int(upperFrom + upperDue.size());
    }, 20000);
    Q_UNUSED(arrived);
    if (measureCpu) {
        printTop("threads of this process", minus(threadCpuMs(), threadsBefore), seconds);
        printTop("helper processes", minus(helperCpuMs(), helpersBefore), seconds);
    }
    QObject::disconnect(ends);
    Phase phase;
    phase.lower = lateness(lowerDue, lowerServer.arrivals(QStringLiteral("/light")), lowerFrom);
    // Of each lower load: the timer's own lateness, the wait for the load before it to end
    // (a pane sends one load at a time), and from then to the server.
    const QList<Clock::time_point> arrivals = lowerServer.arrivals(QStringLiteral("/light"));
    std::vector<double> tick, held, rest, took;
    for (std::size_t i = 0; i < lowerDue.size() && lowerFrom + i < std::size_t(arrivals.size()); ++i) {
        Clock::time_point sent = lowerAsked[i];
        if (i > 0) {
            const auto before = lowerEnded.find(lowerIds[i - 1]);
            if (before != lowerEnded.end() && before->second > sent)
                sent = before->second;
        }
        tick.push_back(Millis(lowerAsked[i] - lowerDue[i]).count());
        held.push_back(Millis(sent - lowerAsked[i]).count());
        rest.push_back(Millis(arrivals.at(qsizetype(lowerFrom + i)) - sent).count());
        const auto end = lowerEnded.find(lowerIds[i]);
        if (end != lowerEnded.end())
            took.push_back(Millis(end->second - lowerAsked[i]).count());
    }
    auto worst = [](const std::vector<double> &v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    phase.worstTickMs = worst(tick);
    phase.worstHeldMs = worst(held);
    phase.worstRestMs = worst(rest);
    phase.medianTookMs = benchsupport::median(took);
    phase.worstTookMs = worst(took);
    phase.upper = lateness(upperDue, server.arrivals(upperPath), upperFrom);
    phase.longestStallMs = longestStallMs;
    phase.longestAnswerMs = longestAnswerMs;
    if (upper.view()->rendererPid() > 0 && lower.view()->rendererPid() > 0)
        phase.sharedRenderer = upper.view()->rendererPid() == lower.view()->rendererPid();
    return phase;
}

void printPhase(const char *name, const Phase &phase)
{
    std::printf("  %-28s lower pane: median %6.1f ms, worst %7.1f ms late (%d missing); "
                "upper pane: worst %7.1f ms late; GUI thread stalled up to %6.1f ms; %s\n",
                name, phase.lower.medianMs, phase.lower.maxMs, phase.lower.missing,
                phase.upper.maxMs, phase.longestStallMs,
                phase.sharedRenderer < 0   ? "renderers not told"
                : phase.sharedRenderer > 0 ? "one renderer for both"
                                           : "a renderer each");
    std::printf("    the lower pane's renderer answered a probe within %.1f ms at worst\n",
                phase.longestAnswerMs);
    std::printf("    the lower pane's loads, worst: timer %.1f ms late, held %.1f ms for the load "
                "before, %.1f ms from then to the server; a load took %.1f ms (median), %.1f ms "
                "(worst) to end\n",
                phase.worstTickMs, phase.worstHeldMs, phase.worstRestMs, phase.medianTookMs,
                phase.worstTookMs);
}

} // namespace

int main(int argc, char *argv[])
{
    browser::engine::prepare();
    QApplication application(argc, argv);
    if (!testsupport::startEngine())
        return 1;
    const int frames = benchsupport::envInt("TORVELLE_HEAVY_FRAMES", 5000, 1);
    const bool srcdoc = qEnvironmentVariableIsSet("TORVELLE_HEAVY_SRCDOC");
    const int loads = benchsupport::envInt("TORVELLE_HEAVY_LOADS", 20, 2);
    const int periodMs = benchsupport::envInt("TORVELLE_HEAVY_PERIOD_MS", 1000, 100);
    const int upperMs = benchsupport::envInt("TORVELLE_HEAVY_UPPER_MS", 5000, 100);

    httptest::HttpServer server;
    // The lower pane's site on another address of this machine, as the heavy page's
    // neighbour on another server.
    httptest::HttpServer elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
    server.serveHtml(QStringLiteral("/light"), testpages::ordinary());
    elsewhere.serveHtml(QStringLiteral("/light"), testpages::ordinary());
    server.serveHtml(QStringLiteral("/calm"), testpages::ordinary(QStringLiteral("calm")));
    server.serveHtml(QStringLiteral("/heavy"), heavyPage(frames, srcdoc));
    server.serveHtml(QStringLiteral("/frame"), "<b>x</b>");
    std::printf("heavy page on %s: %d frames (%s) in the upper pane, loaded every %d ms; the "
                "lower pane's %d loads every %d ms; load average %s\n",
                qPrintable(browser::engine::description()), frames,
                srcdoc ? "inline" : "each from the server", upperMs, loads, periodMs,
                benchsupport::loadAverage().c_str());

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *upper = new browser::Pane(&window);
    auto *lower = new browser::Pane(&window);
    layout->addWidget(upper);
    layout->addWidget(lower);
    window.resize(640, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    if (!testpages::navigateAndWait(*upper, server.url(QStringLiteral("/calm")).toString())
        || !testpages::navigateAndWait(*lower, server.url(QStringLiteral("/light")).toString()))
        return 1;

    printPhase("an ordinary page above:",
               run(server, server, *upper, *lower, QStringLiteral("/calm"), loads, periodMs, upperMs, false));
    printPhase("the heavy page above:",
               run(server, server, *upper, *lower, QStringLiteral("/heavy"), loads, periodMs, upperMs, true));
    if (elsewhere.isListening()) {
        printPhase("the same, below from 127.0.0.2:",
                   run(server, elsewhere, *upper, *lower, QStringLiteral("/heavy"), loads, periodMs,
                       upperMs, true));
    }
    return 0;
}
