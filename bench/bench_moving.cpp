// What a page that moves costs: the real executable, its window as a user's dot.ini places
// it (625x449), the upper pane on a page with a CSS animation and a canvas redrawn on every
// animation frame, the lower pane on a still page, on an Xvfb of its own. Once both pages
// have been asked for and a settle time has passed, the CPU time (utime+stime, and that of
// children already reaped) of the whole process tree is read over a span, and the X
// server's apart from it (software drawing hands it every frame as an image). Median of the
// runs; then, for the median run, where the time went, per process and per thread.
// Debian's chromium, when installed, is measured the same way with the two pages in two tabs
// (the moving one first, the tab chromium shows; a frame rate of 0 would tell otherwise), on
// an Xvfb of its own.
//
// The slots load a page one interval after --start; the interval is longer than the settle
// time and the span together, so the span holds no reload.
// The page reports its animation frames to the server every 2 s (/frames?n=COUNT), so the
// frame rate it got is counted on the server.
//
// Environment:
//   TORVELLE_MOVING_SECONDS   length of the span (default 20)
//   TORVELLE_MOVING_SETTLE    wait after both pages were asked for (default 8)
//   TORVELLE_MOVING_RUNS      runs of each kind, in turns; medians shown (default 3)
//   TORVELLE_MOVING_VARIANTS  extra runs to try engine options, separated by ';'; each is a
//                             list of words: NAME=VALUE sets that variable for the app, a
//                             word starting with "--" is added to QTWEBENGINE_CHROMIUM_FLAGS.
//                             Example: "--disable-gpu-compositing;QT_QUICK_BACKEND=rhi"
//   TORVELLE_MOVING_EXECUTABLE  another build to start (default: this engine's torvelle)
//   TORVELLE_MOVING_SHOTS     a folder: the window of each run's first turn is saved there
//                             as PNG at the span's end, to see that the pages were drawn
//   TORVELLE_MOVING_CHROMIUM=0  leave chromium out
#include "benchsupport.h"
#include "chromium.h"
#include "httpserver.h"
#include "proctree.h"
#include "testfiles.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

using benchsupport::envInt;
using benchsupport::median;

namespace {

using Clock = std::chrono::steady_clock;

// A canvas that fills the pane, redrawn on every animation frame, and a box turned by CSS; the count of frames goes to the server every 2 s.
const QByteArray movingBody = R"(
<style>
  html, body { margin: 0; height: 100%; overflow: hidden; font: 12px sans-serif; }
  #c { position: absolute; left: 0; top: 0; }
  #box { position: absolute; left: 20px; top: 20px; width: 48px; height: 48px; background: #c33;
         animation: turn 2s linear infinite; }
  #t { position: absolute; right: 8px; bottom: 4px; margin: 0; }
  @keyframes turn { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
</style>
<canvas id="c"></canvas><div id="box"></div><p id="t">moving</p>
<script>
  const canvas = document.getElementById('c');
  canvas.width = innerWidth;
  canvas.height = innerHeight;
  const c = canvas.getContext('2d');
  let frames = 0;
  function draw(now) {
    ++frames;
    const w = canvas.width, h = canvas.height;
    c.fillStyle = '#eef';
    c.fillRect(0, 0, w, h);
    for (let i = 0; i < 24; ++i) {
      const a = now / 900 + i * Math.PI / 12;
      c.fillStyle = 'hsl(' + (i * 15) + ',70%,50%)';
      c.beginPath();
      c.arc(w / 2 + Math.cos(a) * w * 0.35, h / 2 + Math.sin(a) * h * 0.35, 10, 0, 2 * Math.PI);
      c.fill();
    }
    requestAnimationFrame(draw);
  }
  requestAnimationFrame(draw);
  setInterval(() => { new Image().src = '/frames?n=' + frames; }, 2000);
</script>
)";

QByteArray page(const QByteArray &title, const QByteArray &body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>"
           + body + "</body></html>";
}

// An X server of its own, which picks a free display; its CPU time is read apart.
class Xvfb
{
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_process.setChildProcessModifier([write = fds[1], read = fds[0]] {
            ::close(read);
            ::dup2(write, 4);
        });
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("4"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x1024x24"),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                 QStringLiteral("-noreset")});
        ::close(fds[1]);
        QByteArray number;
        char c = 0;
        while (m_process.waitForStarted(10000) && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.isEmpty())
            m_display = ':' + number;
    }
    ~Xvfb()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    QByteArray display() const { return m_display; }
    int pid() const { return int(m_process.processId()); }

private:
    QProcess m_process;
    QByteArray m_display;
};

struct Thread
{
    QString process; // the process's kind and name
    QString name;
    double ms = 0;
};

// utime+stime of every thread of the tree, and each process's reaped children's, by tid.
std::map<int, Thread> threadTimes(int root)
{
    std::map<int, Thread> threads;
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    for (const proctree::ProcessMemory &process : proctree::processTree(root)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(process.pid));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                                           : QStringLiteral("?");
        const QString label = process.kind == QLatin1String("browser")
                ? name : QStringLiteral("%1 (%2)").arg(name, process.kind);
        const QList<QByteArray> fields = proctree::statFields(process.pid);
        if (fields.size() > 14) {
            // Negative ids: what ended children of the process used.
            threads[-process.pid] = {label, QStringLiteral("(ended children)"),
                                     double(fields[13].toLongLong() + fields[14].toLongLong()) * msPerTick};
        }
        const QString tasks = QStringLiteral("/proc/%1/task").arg(process.pid);
        for (const QString &entry : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + u'/' + entry + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
            const QList<QByteArray> rest = text.mid(close + 2).split(' ');
            if (open < 0 || close < open || rest.size() < 13)
                continue;
            threads[entry.toInt()] = {label, QString::fromLocal8Bit(text.mid(open + 1, close - open - 1)),
                                      double(rest[11].toLongLong() + rest[12].toLongLong()) * msPerTick};
        }
    }
    return threads;
}

// What each thread used between two readings; a thread that began meanwhile counts whole.
std::vector<Thread> spent(const std::map<int, Thread> &before, const std::map<int, Thread> &after)
{
    std::vector<Thread> used;
    for (const auto &[tid, thread] : after) {
        const auto was = before.find(tid);
        const double ms = thread.ms - (was == before.end() ? 0.0 : was->second.ms);
        if (ms > 0)
            used.push_back({thread.process, thread.name, ms});
    }
    return used;
}

struct Run
{
    bool ok = false;
    double treePercent = 0;
    double xPercent = 0;
    double framesPerSecond = -1; // what the page counted; -1: not reported
    std::vector<Thread> threads;
};

double total(const std::vector<Thread> &threads)
{
    double sum = 0;
    for (const Thread &thread : threads)
        sum += thread.ms;
    return sum;
}

// The frames the page counted over the span, from its reports to the server.
double frameRate(const httptest::HttpServer &server, Clock::time_point from, Clock::time_point to)
{
    std::optional<std::pair<Clock::time_point, long>> first, last;
    for (const httptest::Request &request : server.requests()) {
        if (request.path != QLatin1String("/frames") || request.arrival < from || request.arrival > to)
            continue;
        const long n = QUrlQuery(QUrl(request.target).query()).queryItemValue(QStringLiteral("n")).toLong();
        if (!first)
            first = {request.arrival, n};
        last = {request.arrival, n};
    }
    if (!first || last->first <= first->first)
        return -1;
    return double(last->second - first->second)
           / std::chrono::duration<double>(last->first - first->first).count();
}

struct Span
{
    int settle = 8;
    int seconds = 20;
};

// Reads the tree of `root` and the X server over the span that begins now + settle.
Run measureSpan(int root, const Xvfb &x, const httptest::HttpServer &server, const Span &span,
                const std::function<bool()> &alive)
{
    Run run;
    QThread::sleep(unsigned(span.settle));
    if (!alive())
        return run;
    const Clock::time_point start = Clock::now();
    const auto before = threadTimes(root);
    const double xBefore = proctree::cpuMsOf(x.pid());
    QThread::sleep(unsigned(span.seconds));
    const auto after = threadTimes(root);
    const double xAfter = proctree::cpuMsOf(x.pid());
    const Clock::time_point end = Clock::now();
    if (!alive())
        return run;
    const double seconds = std::chrono::duration<double>(end - start).count();
    run.threads = spent(before, after);
    run.treePercent = total(run.threads) / seconds / 10.0;
    run.xPercent = (xAfter - xBefore) / seconds / 10.0;
    run.framesPerSecond = frameRate(server, start, end);
    run.ok = true;
    return run;
}

struct Variant
{
    QString name;
    QStringList words;
};

bool waitForPages(const httptest::HttpServer &server, int before, int boundSeconds,
                  const std::function<bool()> &alive)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(boundSeconds);
    while (server.requestCount(QStringLiteral("/moving")) <= before
           || server.requestCount(QStringLiteral("/still")) <= before) {
        if (!alive() || Clock::now() > deadline)
            return false;
        QThread::msleep(100);
    }
    return true;
}

Run runApp(const QString &executable, const Variant &variant, const httptest::HttpServer &server,
           const Span &span, const QString &shot)
{
    Xvfb x;
    if (x.display().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return {};
    }
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("torvelle"));
    if (!QFile::copy(executable, copy)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(executable));
        return {};
    }
    // The first load comes one interval after the start: past the span, the next one too.
    const int interval = span.settle + span.seconds + 5;
    std::array<QByteArray, 8> addresses;
    std::array<QByteArray, 8> intervals;
    intervals.fill("60");
    addresses[0] = server.url(QStringLiteral("/moving")).toString().toUtf8();
    addresses[4] = "http://localhost:" + QByteArray::number(server.port()) + "/still";
    intervals[0] = intervals[4] = QByteArray::number(interval);
    QFile settings(folder.filePath(QStringLiteral("dot.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        return {};
    settings.write(testfiles::formSection(QPoint(40, 40)) + testfiles::slotSections(addresses, intervals));
    settings.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        environment.insert(QString::fromLatin1(name), folder.filePath(QString::fromLatin1(name)));
    for (const QString &word : variant.words) {
        if (word.startsWith(QLatin1String("--"))) {
            const QString flags = environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
            environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), (flags + u' ' + word).trimmed());
        } else if (word.contains(u'=')) {
            environment.insert(word.section(u'=', 0, 0), word.section(u'=', 1));
        }
    }
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    const int before = server.requestCount(QStringLiteral("/moving"));
    app.start(copy, {QStringLiteral("--start=1,5")});
    if (!app.waitForStarted(30000))
        return {};
    const int root = int(app.processId());
    const auto alive = [&app] { return app.state() == QProcess::Running; };
    Run run;
    if (waitForPages(server, before, interval + 60, alive))
        run = measureSpan(root, x, server, span, alive);
    else
        std::fprintf(stderr, "the pages were not asked for\n");
    if (run.ok && !shot.isEmpty()) {
        xserver::XServer connection(x.display().constData());
        const xcb_window_t window = connection.windowOf(root);
        if (window != XCB_WINDOW_NONE)
            connection.grab(window).save(shot);
    }
    // The whole tree at once, so no helper outlives the run.
    for (const proctree::ProcessMemory &process : proctree::processTree(root))
        ::kill(process.pid, SIGKILL);
    app.waitForFinished(10000);
    return run;
}

Run runChromium(const QString &program, const httptest::HttpServer &server, const Span &span)
{
    Xvfb x;
    if (x.display().isEmpty())
        return {};
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", x.display());
    const int before = server.requestCount(QStringLiteral("/moving"));
    chromium::Run browser(program, {server.url(QStringLiteral("/moving")),
                                    QUrl(QStringLiteral("http://localhost:%1/still").arg(server.port()))});
    qputenv("DISPLAY", display);
    const auto alive = [&browser] { return browser.running(); };
    if (!waitForPages(server, before, 60, alive))
        return {};
    return measureSpan(browser.pid(), x, server, span, alive);
}

QByteArray figures(const std::vector<Run> &runs)
{
    std::vector<double> tree, xs;
    QByteArray each;
    for (const Run &run : runs) {
        if (!run.ok)
            return "failed";
        tree.push_back(run.treePercent);
        xs.push_back(run.xPercent);
        each += (each.isEmpty() ? "" : ", ") + QByteArray::number(run.treePercent, 'f', 1);
    }
    const Run *middle = &runs.front();
    for (const Run &run : runs) {
        if (run.treePercent == median(tree))
            middle = &run;
    }
    return QByteArray::number(median(tree), 'f', 1) + " % of a core (runs " + each + "), X server "
           + QByteArray::number(median(xs), 'f', 1) + " %, page at "
           + (middle->framesPerSecond < 0 ? QByteArray("?") : QByteArray::number(middle->framesPerSecond, 'f', 0))
           + " frames/s";
}

// The median run's time by process and its busiest threads.
void printBreakdown(const std::vector<Run> &runs, int seconds)
{
    std::vector<Run> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const Run &a, const Run &b) { return a.treePercent < b.treePercent; });
    const Run &run = sorted[sorted.size() / 2];
    std::map<QString, double> byProcess;
    std::map<std::pair<QString, QString>, double> byThread; // threads of one name summed
    for (const Thread &thread : run.threads) {
        byProcess[thread.process] += thread.ms;
        byThread[{thread.process, thread.name}] += thread.ms;
    }
    const auto percent = [seconds](double ms) { return ms / seconds / 10.0; };
    for (const auto &[process, ms] : byProcess)
        std::printf("    %-40s %5.1f %%\n", qPrintable(process), percent(ms));
    std::vector<std::pair<double, std::pair<QString, QString>>> busiest;
    for (const auto &[key, ms] : byThread)
        busiest.push_back({ms, key});
    std::sort(busiest.rbegin(), busiest.rend());
    for (size_t i = 0; i < busiest.size() && i < 8 && percent(busiest[i].first) >= 0.2; ++i)
        std::printf("      thread %-18s of %-30s %5.1f %%\n", qPrintable(busiest[i].second.second),
                    qPrintable(busiest[i].second.first), percent(busiest[i].first));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    Span span;
    span.seconds = envInt("TORVELLE_MOVING_SECONDS", 20, 5, 3600);
    span.settle = envInt("TORVELLE_MOVING_SETTLE", 8, 2, 600);
    const int runs = envInt("TORVELLE_MOVING_RUNS", 3, 1, 20);
    const QString executable = qEnvironmentVariableIsEmpty("TORVELLE_MOVING_EXECUTABLE")
            ? QStringLiteral(TORVELLE_EXECUTABLE)
            : qEnvironmentVariable("TORVELLE_MOVING_EXECUTABLE");
    const QString shots = qEnvironmentVariable("TORVELLE_MOVING_SHOTS");

    std::vector<Variant> variants{{QStringLiteral("as built"), {}}};
    for (const QString &words : qEnvironmentVariable("TORVELLE_MOVING_VARIANTS").split(u';', Qt::SkipEmptyParts))
        variants.push_back({words.trimmed(), words.split(u' ', Qt::SkipEmptyParts)});

    httptest::HttpServer server;
    server.serveHtml(QStringLiteral("/moving"), page("moving", movingBody));
    server.serveHtml(QStringLiteral("/still"),
                     page("still", "<p>nothing moves here</p>"));

    const bool withChromium = qgetenv("TORVELLE_MOVING_CHROMIUM") != "0";
    const QString browserProgram = withChromium ? chromium::program() : QString();
    std::printf("moving: %s, upper pane on a moving page (CSS animation, canvas on every frame), "
                "lower on a still one; %d s after %d s of settling, %d runs of each kind in turns; "
                "load %s\n",
                qPrintable(executable), span.seconds, span.settle, runs, benchsupport::loadAverage().c_str());
    std::fflush(stdout);
    std::vector<std::vector<Run>> results(variants.size());
    std::vector<Run> browser;
    for (int turn = 0; turn < runs; ++turn) {
        for (size_t v = 0; v < variants.size(); ++v) {
            const QString shot = shots.isEmpty() || turn > 0
                    ? QString() : QDir(shots).filePath(QStringLiteral("moving-%1.png").arg(v));
            results[v].push_back(runApp(executable, variants[v], server, span, shot));
            std::printf("  run %d, %s: %.1f %% of a core, X server %.1f %%, %.0f frames/s\n", turn + 1,
                        qPrintable(variants[v].name), results[v].back().treePercent,
                        results[v].back().xPercent, results[v].back().framesPerSecond);
            std::fflush(stdout);
        }
        if (!browserProgram.isEmpty()) {
            browser.push_back(runChromium(browserProgram, server, span));
            std::printf("  run %d, chromium: %.1f %% of a core, X server %.1f %%, %.0f frames/s\n", turn + 1,
                        browser.back().treePercent, browser.back().xPercent, browser.back().framesPerSecond);
            std::fflush(stdout);
        }
    }
    for (size_t v = 0; v < variants.size(); ++v) {
        std::printf("%s: %s\n", qPrintable(variants[v].name), figures(results[v]).constData());
        if (std::all_of(results[v].begin(), results[v].end(), [](const Run &run) { return run.ok; }))
            printBreakdown(results[v], span.seconds);
    }
    if (!withChromium)
        return 0;
    if (browserProgram.isEmpty()) {
        std::printf("chromium: not installed\n");
    } else {
        std::printf("chromium (%s, two tabs, the moving one shown): %s\n",
                    qPrintable(chromium::versionText(browserProgram)), figures(browser).constData());
        if (std::all_of(browser.begin(), browser.end(), [](const Run &run) { return run.ok; }))
            printBreakdown(browser, span.seconds);
    }
    return 0;
}
