// The two builds, Debian's chromium and the floors beneath them, side by side on the same
// pages, in turns within one run:
//   A  the app on WebKitGTK            B  the app on Qt WebEngine
//   C  chromium (when installed), two tabs of the same pages
//   H  two WebKitGTK views in a bare GTK 3 window, the app's engine settings (floor of A)
//   I  two QWebEngineViews in a bare Qt window, the app's engine flags (floor of B)
//   F  an empty GTK 3 window           G  an empty Qt Widgets window
// Each program runs on its own in a 625x449 window; every figure is the whole process tree's.
// For each round, each program is started once per measurement, in the same order:
//   still     an ordinary small page above, a 300 kB page below: start to window mapped
//             (X server's MapNotify of its top-level window), memory once both pages are in
//             (each resident page of the tree once), then CPU while nothing is loaded
//   small     both panes load the small page every second: CPU per load (loads counted at
//             the server)
//   large     the same with the 300 kB page
//   animated  both panes show a CSS animation and a canvas drawn each frame: CPU while shown,
//             then with the window iconified as a window manager does it
//   slots     eight slots at 1 s, four per pane, each its own address: CPU per load
// The app runs a copy of its executable beside a dot.ini with those slots, started with
// --start, so its first load comes one interval after the window; the floors load at once
// and then on a timer of their own; chromium's tabs reload with <meta http-equiv=refresh>.
//
// Environment:
//   TORVELLE_COMPARE_RUNS=N      rounds; medians and ranges of N shown (default 5)
//   TORVELLE_COMPARE_SECONDS=N   span of each CPU measurement, idle twice that (default 2)
//   TORVELLE_COMPARE_ONLY=ABCHIFG  the programs to run (default all there are)
#include "benchsupport.h"
#include "chromium.h"
#include "httpserver.h"
#include "proctree.h"
#include "testfiles.h"
#include "testpages.h"
#include "xwindows.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using benchsupport::envInt;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

enum class Kind { App, Chromium, Floor, Empty };

struct Subject
{
    char letter;
    QString name;
    Kind kind;
    QString program;
};

enum Measure { Mapped, Memory, Idle, SmallLoad, LargeLoad, Animated, Minimized, SlotsLoad, MeasureCount };

const std::array<const char *, MeasureCount> measureNames{
    "spawn -> window mapped (ms)",
    "memory, each page of the tree once (MiB)",
    "idle, two pages shown (% of a core)",
    "CPU per load, small page (ms)",
    "CPU per load, 300 kB page (ms)",
    "animated page shown (% of a core)",
    "the same, window minimized (% of a core)",
    "8 slots at 1 s, CPU per load (ms)",
};
// The order the table prints them in.
const std::array<Measure, MeasureCount> tableOrder{Memory, Mapped, SmallLoad, LargeLoad, Idle, Animated, Minimized, SlotsLoad};

using Samples = std::map<char, std::array<std::vector<double>, MeasureCount>>;

// ---- pages ----

QByteArray largePage()
{
    QByteArray rows;
    for (int i = 0; rows.size() < 300 * 1024; ++i)
        rows += "<tr><td>host-" + QByteArray::number(i) + "</td><td>" + (i % 7 ? "up" : "down")
                + "</td><td>" + QByteArray::number(i * 37 % 997) + " ms</td><td>checked by probe "
                + QByteArray::number(i % 13) + " of the eastern group</td></tr>\n";
    return testpages::withBody(QStringLiteral("large"), "<table>" + rows + "</table>");
}

QByteArray animatedPage()
{
    return testpages::withBody(QStringLiteral("animated"), R"(
<style>
@keyframes slide { from { transform: translateX(0); } to { transform: translateX(200px); } }
#box { width: 60px; height: 60px; background: #36c; animation: slide 2s linear infinite alternate; }
</style>
<div id="box"></div><canvas id="plot" width="300" height="80"></canvas>
<script>
const context = document.getElementById('plot').getContext('2d');
let t = 0;
const draw = () => {
    context.clearRect(0, 0, 300, 80);
    context.beginPath();
    for (let x = 0; x < 300; ++x)
        context.lineTo(x, 40 + 30 * Math.sin((x + t) / 20));
    context.stroke();
    t += 2;
    requestAnimationFrame(draw);
};
draw();
</script>)");
}

// What chromium's tabs load to reload themselves each second.
QByteArray refreshing(const QByteArray &page)
{
    return page + "<meta http-equiv=\"refresh\" content=\"1\">";
}

struct Pages
{
    httptest::HttpServer server;
    int port() const { return server.url().port(); }

    // The page at `path` on one of the two sites: 127.0.0.1 above, localhost below.
    QString url(const QString &path, bool lower) const
    {
        return QStringLiteral("http://%1:%2%3").arg(lower ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
            .arg(port()).arg(path);
    }

    void serve(const QString &path, const QByteArray &page)
    {
        server.serveHtml(path, page);
        server.serveHtml(path + QStringLiteral("-r"), refreshing(page));
    }
};

// ---- a scenario: what each pane shows ----

struct Scenario
{
    const char *name;
    std::array<QStringList, 2> paths; // upper, lower
    int intervalSeconds;              // the app's slots; 0: the floors load once
};

const Scenario stillScenario{"still", {QStringList{"/small"}, QStringList{"/large"}}, 0};
const Scenario smallScenario{"small", {QStringList{"/small"}, QStringList{"/small"}}, 1};
const Scenario largeScenario{"large", {QStringList{"/large"}, QStringList{"/large"}}, 1};
const Scenario animatedScenario{"animated", {QStringList{"/animated"}, QStringList{"/animated"}}, 0};
const Scenario slotsScenario{"slots", {QStringList{"/s1", "/s2", "/s3", "/s4"}, QStringList{"/s5", "/s6", "/s7", "/s8"}}, 1};

int requestsFor(const Pages &pages, const Scenario &scenario)
{
    int count = 0;
    for (const QStringList &paths : scenario.paths)
        for (const QString &path : paths)
            count += pages.server.requestCount(path) + pages.server.requestCount(path + QStringLiteral("-r"));
    return count;
}

// ---- one program's run ----

// Waits with the server answering; stops early once `done` holds.
void spin(std::chrono::milliseconds span, const std::function<bool()> &done = {})
{
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class TopLevels
{
public:
    TopLevels()
    {
        int screen = 0;
        m_connection = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screen; ++i)
            xcb_screen_next(&screens);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screens.data->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_pidAtom = xwindows::atom(m_connection, "_NET_WM_PID");
    }
    ~TopLevels() { xcb_disconnect(m_connection); }
    TopLevels(const TopLevels &) = delete;
    TopLevels &operator=(const TopLevels &) = delete;

    bool ok() const { return !xcb_connection_has_error(m_connection); }

    // The newest ordinary top-level window mapped by `pid` (XCB_WINDOW_NONE for none yet)
    // and when its first window was mapped.
    void pump(long pid)
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect && xwindows::windowPid(m_connection, map->window, m_pidAtom) == pid) {
                    if (window == XCB_WINDOW_NONE)
                        firstMap = Clock::now();
                    window = map->window;
                }
            }
            std::free(event);
        }
    }

    void forget()
    {
        pump(-2);
        window = XCB_WINDOW_NONE;
        firstMap.reset();
    }

    void iconify() { xwindows::iconify(m_connection, window); }

    xcb_window_t window = XCB_WINDOW_NONE;
    std::optional<Clock::time_point> firstMap;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

// A started program: the app's copy with its dot.ini, a floor, or chromium.
class Running
{
public:
    // Without reloads, the app's slots load one `quietSeconds` after its window: long enough
    // for what is measured after the first load to end before the second.
    Running(const Subject &subject, const Pages &pages, const Scenario &scenario, int quietSeconds = 0)
    {
        QStringList urls[2];
        for (int pane = 0; pane < 2; ++pane)
            for (const QString &path : scenario.paths[size_t(pane)])
                urls[pane] << pages.url(path, pane == 1);
        started = Clock::now();
        switch (subject.kind) {
        case Kind::Chromium: {
            QList<QUrl> tabs;
            for (const QStringList &pane : urls)
                for (const QString &url : pane)
                    tabs << QUrl(scenario.intervalSeconds > 0 ? url + QStringLiteral("-r") : url);
            m_chromium = std::make_unique<chromium::Run>(subject.program, tabs, QSize(625, 449));
            return;
        }
        case Kind::App:
            startApp(subject.program, urls, scenario.intervalSeconds > 0 ? scenario.intervalSeconds : quietSeconds);
            return;
        case Kind::Floor:
            startProgram(subject.program, {QString::number(scenario.intervalSeconds * 1000),
                                           urls[0].join(u','), urls[1].join(u',')});
            return;
        case Kind::Empty:
            startProgram(subject.program, {});
            return;
        }
    }

    // The whole tree at once: nothing of it is measured any more, and an orderly close (the
    // app's fade-out, chromium's profile written) would only lengthen the run.
    ~Running()
    {
        if (running()) {
            for (const proctree::ProcessMemory &process : proctree::processTree(pid()))
                ::kill(process.pid, SIGKILL);
        }
        m_process.waitForFinished();
    }

    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    int pid() const { return m_chromium ? m_chromium->pid() : int(m_process.processId()); }
    bool running() const
    {
        return m_chromium ? m_chromium->running() : m_process.state() == QProcess::Running;
    }

    Clock::time_point started;

private:
    void startApp(const QString &executable, const QStringList (&urls)[2], int interval)
    {
        const QString copy = m_folder.filePath(QStringLiteral("torvelle"));
        if (!QFile::copy(executable, copy) || !QFile::setPermissions(copy, QFile::permissions(executable)))
            return;
        std::array<QByteArray, 8> addresses;
        std::array<QByteArray, 8> intervals;
        for (int pane = 0; pane < 2; ++pane)
            for (int i = 0; i < urls[pane].size(); ++i) {
                addresses[size_t(pane * 4 + i)] = urls[pane][i].toUtf8();
                intervals[size_t(pane * 4 + i)] = QByteArray::number(interval);
            }
        testfiles::writeFile(m_folder.filePath(QStringLiteral("dot.ini")),
                             testfiles::formSection(QPoint(40, 40)) + testfiles::slotSections(addresses, intervals));
        startProgram(copy, {QStringLiteral("--start")});
    }

    void startProgram(const QString &program, const QStringList &arguments)
    {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        started = Clock::now();
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    std::unique_ptr<chromium::Run> m_chromium;
};

using proctree::treeCpuMs;

class Comparison
{
public:
    Comparison(TopLevels &display, Pages &pages, int seconds) : m_display(display), m_pages(pages), m_span(seconds * 1000) {}

    // One round of every measurement for `subject` into `samples`; false when it failed.
    bool round(const Subject &subject, std::array<std::vector<double>, MeasureCount> &samples)
    {
        if (subject.kind == Kind::Empty)
            return still(subject, samples);
        return still(subject, samples) && perLoad(subject, smallScenario, samples[SmallLoad])
            && perLoad(subject, largeScenario, samples[LargeLoad]) && animated(subject, samples)
            && perLoad(subject, slotsScenario, samples[SlotsLoad]);
    }

private:
    // Starts the program and waits for its window and, with pages, for a request of each
    // pane's first page; then a moment for the pages to be drawn.
    bool begin(Running &running, const Subject &subject, const Scenario &scenario)
    {
        const int pid = running.pid();
        const int before = requestsFor(m_pages, scenario);
        const bool pages = subject.kind != Kind::Empty;
        spin(90s, [&] {
            m_display.pump(pid);
            return !running.running()
                || (m_display.window != XCB_WINDOW_NONE && (!pages || requestsFor(m_pages, scenario) >= before + 2));
        });
        if (m_display.window == XCB_WINDOW_NONE || !running.running()) {
            std::fprintf(stderr, "%c (%s): no window or pages within 90 s\n", subject.letter, scenario.name);
            return false;
        }
        spin(1s, [&] { m_display.pump(pid); return false; });
        return true;
    }

    int spanSeconds() const { return int(m_span.count() / 1000); }

    double cpuPercent(const Running &running, int spans = 1)
    {
        const double before = treeCpuMs(running.pid());
        const Clock::time_point start = Clock::now();
        spin(spans * m_span);
        return 100.0 * (treeCpuMs(running.pid()) - before) / Millis(Clock::now() - start).count();
    }

    bool still(const Subject &subject, std::array<std::vector<double>, MeasureCount> &samples)
    {
        m_display.forget();
        Running running(subject, m_pages, stillScenario, 2 * spanSeconds() + 4);
        if (!begin(running, subject, stillScenario))
            return false;
        samples[Mapped].push_back(Millis(*m_display.firstMap - running.started).count());
        const std::vector<proctree::ProcessMemory> tree = proctree::processTree(running.pid());
        const qint64 alone = proctree::uniqueResidentKb(tree);
        samples[Memory].push_back((alone >= 0 ? double(alone) : double(proctree::totalPssKb(tree))) / 1024.0);
        // Twice the span: a tenth of a second of CPU is a lot of this figure.
        samples[Idle].push_back(cpuPercent(running, 2));
        return true;
    }

    bool perLoad(const Subject &subject, const Scenario &scenario, std::vector<double> &samples)
    {
        m_display.forget();
        Running running(subject, m_pages, scenario);
        if (!begin(running, subject, scenario))
            return false;
        const double cpu = treeCpuMs(running.pid());
        const int loads = requestsFor(m_pages, scenario);
        spin(m_span);
        const int made = requestsFor(m_pages, scenario) - loads;
        if (made <= 0) {
            std::fprintf(stderr, "%c (%s): no loads\n", subject.letter, scenario.name);
            return false;
        }
        samples.push_back((treeCpuMs(running.pid()) - cpu) / made);
        return true;
    }

    bool animated(const Subject &subject, std::array<std::vector<double>, MeasureCount> &samples)
    {
        m_display.forget();
        Running running(subject, m_pages, animatedScenario, 2 * spanSeconds() + 4);
        if (!begin(running, subject, animatedScenario))
            return false;
        samples[Animated].push_back(cpuPercent(running));
        m_display.iconify();
        spin(1s);
        samples[Minimized].push_back(cpuPercent(running));
        return true;
    }

    TopLevels &m_display;
    Pages &m_pages;
    std::chrono::milliseconds m_span;
};

// ---- the table ----

QByteArray cell(const std::vector<double> &values, int decimals)
{
    if (values.empty())
        return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    QByteArray text = QByteArray::number(benchsupport::median(values), 'f', decimals);
    if (values.size() > 1)
        text += " (" + QByteArray::number(*low, 'f', decimals) + "-" + QByteArray::number(*high, 'f', decimals) + ")";
    return text;
}

QByteArray ratio(const std::vector<double> &top, const std::vector<double> &bottom)
{
    if (top.empty() || bottom.empty())
        return "-";
    const double under = benchsupport::median(bottom);
    if (under <= 0)
        return "-";
    return QByteArray::number(benchsupport::median(top) / under, 'f', 2) + "x";
}

int decimalsOf(Measure measure)
{
    switch (measure) {
    case Idle:
    case Animated:
    case Minimized:
        return 2;
    case Memory:
    case SmallLoad:
    case LargeLoad:
    case SlotsLoad:
        return 1;
    default:
        return 0;
    }
}

void printTable(const std::vector<Subject> &subjects, const Samples &samples)
{
    const std::array<std::pair<char, char>, 4> ratios{{{'A', 'C'}, {'B', 'C'}, {'A', 'H'}, {'B', 'I'}}};
    std::printf("\n%-42s", "median (range)");
    for (const Subject &subject : subjects)
        std::printf(" | %-19c", subject.letter);
    for (const auto &[top, bottom] : ratios)
        std::printf(" | %c/%c  ", top, bottom);
    std::printf("\n");
    for (Measure measure : tableOrder) {
        std::printf("%-42s", measureNames[measure]);
        for (const Subject &subject : subjects)
            std::printf(" | %-19s", cell(samples.at(subject.letter)[measure], decimalsOf(measure)).constData());
        for (const auto &[top, bottom] : ratios) {
            const auto a = samples.find(top), b = samples.find(bottom);
            std::printf(" | %-5s", a == samples.end() || b == samples.end()
                                       ? "-" : ratio(a->second[measure], b->second[measure]).constData());
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = envInt("TORVELLE_COMPARE_RUNS", 5, 1, 50);
    const int seconds = envInt("TORVELLE_COMPARE_SECONDS", 2, 1, 600);
    const QByteArray only = qgetenv("TORVELLE_COMPARE_ONLY");

    std::vector<Subject> subjects;
    const auto add = [&](char letter, const QString &name, Kind kind, const QString &program) {
        if (program.isEmpty() || !QFile::exists(program) || (!only.isEmpty() && !only.contains(letter)))
            return;
        subjects.push_back({letter, name, kind, program});
    };
    add('A', QStringLiteral("the app on WebKitGTK"), Kind::App, QStringLiteral(TORVELLE_COMPARE_WEBKIT));
    add('B', QStringLiteral("the app on Qt WebEngine"), Kind::App, QStringLiteral(TORVELLE_COMPARE_WEBENGINE));
    const QString browser = chromium::program();
    add('C', browser.isEmpty() ? QString() : chromium::versionText(browser), Kind::Chromium, browser);
    add('H', QStringLiteral("bare GTK 3 + WebKitGTK, two views"), Kind::Floor, QStringLiteral(TORVELLE_COMPARE_FLOOR_H));
    add('I', QStringLiteral("bare Qt + two QWebEngineViews"), Kind::Floor, QStringLiteral(TORVELLE_COMPARE_FLOOR_I));
    add('F', QStringLiteral("empty GTK 3 window"), Kind::Empty, QStringLiteral(TORVELLE_COMPARE_FLOOR_F));
    add('G', QStringLiteral("empty Qt Widgets window"), Kind::Empty, QStringLiteral(TORVELLE_COMPARE_FLOOR_G));

    TopLevels display;
    if (!display.ok()) {
        std::fprintf(stderr, "cannot connect to the X server (DISPLAY=%s)\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    Pages pages;
    if (!pages.server.isListening()) {
        std::fprintf(stderr, "could not listen on 127.0.0.1\n");
        return 1;
    }
    pages.serve(QStringLiteral("/small"), testpages::ordinary(QStringLiteral("small")));
    pages.serve(QStringLiteral("/large"), largePage());
    pages.serve(QStringLiteral("/animated"), animatedPage());
    for (int slot = 1; slot <= 8; ++slot)
        pages.serve(QStringLiteral("/s%1").arg(slot), testpages::ordinary(QStringLiteral("slot %1").arg(slot)));

    std::printf("Side by side: %d rounds in turns, medians and ranges; CPU over %d s spans; a "
                "625x449 window each; every figure the whole process tree's; %d cores, load average %s.\n",
                runs, seconds, QThread::idealThreadCount(), benchsupport::loadAverage().c_str());
    for (const Subject &subject : subjects)
        std::printf("  %c  %s\n", subject.letter, qPrintable(subject.name));
    const bool withChromium = std::any_of(subjects.begin(), subjects.end(),
                                          [](const Subject &subject) { return subject.letter == 'C'; });
    if (browser.isEmpty())
        std::printf("  C  chromium: not installed\n");
    else if (withChromium && geteuid() == 0)
        std::printf("  (as root: chromium runs with --no-sandbox, and Qt WebEngine with its sandbox "
                    "off when QTWEBENGINE_DISABLE_SANDBOX is set, as make bench does)\n");
    std::fflush(stdout);

    Samples samples;
    for (const Subject &subject : subjects)
        samples[subject.letter] = {};
    Comparison comparison(display, pages, seconds);
    const Clock::time_point start = Clock::now();
    for (int run = 1; run <= runs; ++run) {
        for (const Subject &subject : subjects) {
            if (!comparison.round(subject, samples[subject.letter])) {
                std::fprintf(stderr, "%c failed in round %d\n", subject.letter, run);
                return 1;
            }
        }
        std::printf("  round %d of %d done, %.0f s\n", run, runs, Millis(Clock::now() - start).count() / 1000.0);
        std::fflush(stdout);
    }
    printTable(subjects, samples);
    std::printf("\nThe app's pages come from its slots (--start, first load one interval after the "
                "window); chromium's reloads are <meta http-equiv=refresh> in each tab, and it shows one "
                "of its tabs at a time; a minimized window is iconified as a window manager does it "
                "(WM_STATE Iconic, _NET_WM_STATE_HIDDEN, unmapped).\n");
    return 0;
}
