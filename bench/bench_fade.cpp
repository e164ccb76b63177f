// The window's fades as another X client sees them: every change of its opacity property
// (_NET_WM_WINDOW_OPACITY), stamped with the X server's event time and a local steady clock,
// for the real executable and for a bare QWidget that fades the same way (this program run
// with --bare), first on the plain display, then under the xcompmgr compositor if it is
// installed. A third program, the bare widget that makes Qt hand each step to the X server
// at once (--bare --sync: QGuiApplication::sync() per step), shows what the display could see.
//
// Per fade: the number of changes, the bursts they arrived in (changes less than 4 ms apart
// by the server's clock are one burst), the distinct values a client reading the property
// at each change sees (a compositor does the same), the longest gap between two changes and
// the time from the first change to the last.
//
// The real executable runs from a fresh folder with a dot.ini, as in bench_startup; both are
// closed as a window manager's close box does (WM_DELETE_WINDOW).
//
// Environment:
//   TORVELLE_FADE_RUNS  runs of each program in each setting (default 3); medians are shown
#include "benchsupport.h"
#include "xcbclose.h"

#include <QApplication>
#include <QByteArray>
#include <QCloseEvent>
#include <QFile>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using benchsupport::envInt;
using benchsupport::loadAverage;
using benchsupport::median;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr uint32_t opaque = 0xFFFFFFFFu;

// The bare widget: same size and place as the real window, same animation.
class BareWindow : public QWidget
{
public:
    explicit BareWindow(bool sync)
        : m_animation(this, "windowOpacity")
    {
        if (sync)
            connect(&m_animation, &QVariantAnimation::valueChanged, this, [] { QGuiApplication::sync(); });
        setWindowTitle(QStringLiteral("bare fade"));
        setFixedSize(625, 449);
        move(200, 120);
        m_animation.setDuration(1000);
        connect(&m_animation, &QPropertyAnimation::finished, this, [this] {
            if (m_closing) {
                hide();
                QCoreApplication::quit();
            }
        });
    }

    void fadeIn()
    {
        setWindowOpacity(0.0);
        show();
        run(0.0, 1.0);
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        if (m_closing)
            return;
        m_closing = true;
        run(windowOpacity(), 0.0);
    }

private:
    void run(qreal from, qreal to)
    {
        m_animation.stop();
        m_animation.setStartValue(from);
        m_animation.setEndValue(to);
        m_animation.start();
    }

    QPropertyAnimation m_animation;
    bool m_closing = false;
};

int runBare(int argc, char *argv[])
{
    QApplication application(argc, argv);
    BareWindow window(argc > 2 && std::strcmp(argv[2], "--sync") == 0);
    window.fadeIn();
    return application.exec();
}

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                         &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<uint32_t> cardinal(xcb_connection_t *connection, xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                          &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return std::nullopt;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}

struct Change
{
    xcb_timestamp_t serverMs;
    Clock::time_point local;
    uint32_t value;
};

struct FadeFigures
{
    bool ok = false;
    int changes = 0;
    int bursts = 0;
    int distinct = 0;
    double longestGapMs = 0;      // by the server's clock
    double longestLocalGapMs = 0; // by ours, as the events were read
    double spanMs = 0;            // first change to last, server's clock
};

FadeFigures figures(const std::vector<Change> &changes)
{
    FadeFigures f;
    f.ok = !changes.empty();
    f.changes = int(changes.size());
    std::set<uint32_t> values;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        values.insert(changes[i].value);
        if (i == 0)
            continue;
        if (uint32_t(changes[i].serverMs - changes[i - 1].serverMs) >= 4)
            ++f.bursts;
        // Server times are 32-bit milliseconds; unsigned subtraction survives a wrap.
        f.longestGapMs = std::max(f.longestGapMs,
                                  double(uint32_t(changes[i].serverMs - changes[i - 1].serverMs)));
        f.longestLocalGapMs = std::max(f.longestLocalGapMs,
                                       Millis(changes[i].local - changes[i - 1].local).count());
    }
    f.bursts = f.ok ? f.bursts + 1 : 0;
    f.distinct = int(values.size());
    if (f.ok)
        f.spanMs = double(uint32_t(changes.back().serverMs - changes.front().serverMs));
    return f;
}

// One X connection of our own, watching every top-level window's properties.
class Watcher
{
public:
    explicit Watcher(xcb_connection_t *connection)
        : m_connection(connection)
    {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        m_root = screens.data->root;
        m_opacity = atom(connection, "_NET_WM_WINDOW_OPACITY");
        m_pid = atom(connection, "_NET_WM_PID");
        m_protocols = atom(connection, "WM_PROTOCOLS");
        m_deleteWindow = atom(connection, "WM_DELETE_WINDOW");
        m_compositorSelection = atom(connection, "_NET_WM_CM_S0");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }

    void reset()
    {
        m_changes.clear();
        m_window = XCB_WINDOW_NONE;
        m_unmapped = false;
    }

    // Reads what has arrived, waiting at most `timeoutMs` for something.
    void pump(int timeoutMs, pid_t child)
    {
        pollfd watch{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        poll(&watch, 1, timeoutMs);
        // The values are asked for as the changes are read and collected after the batch,
        // so the local stamps are not held up by round trips.
        struct Pending
        {
            xcb_window_t window;
            std::size_t index;
            xcb_get_property_cookie_t cookie;
            bool deleted;
        };
        std::vector<Pending> pending;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const Clock::time_point now = Clock::now();
            switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                if (!created->override_redirect) {
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE
                            | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                    xcb_change_window_attributes(m_connection, created->window,
                                                 XCB_CW_EVENT_MASK, &mask);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                // Each window reports its map twice (to the root and to itself).
                if (map->event == m_root && !map->override_redirect
                    && m_window == XCB_WINDOW_NONE && pidOf(map->window) == child)
                    m_window = map->window;
                break;
            }
            case XCB_UNMAP_NOTIFY:
            case XCB_DESTROY_NOTIFY: {
                const auto *gone = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
                if (gone->window == m_window && !m_unmapped) {
                    m_unmapped = true;
                    m_unmappedAt = m_changes[m_window].size();
                }
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
                if (property->atom != m_opacity)
                    break;
                std::vector<Change> &changes = m_changes[property->window];
                changes.push_back({property->time, now, opaque});
                pending.push_back({property->window, changes.size() - 1,
                                   xcb_get_property(m_connection, 0, property->window,
                                                    m_opacity, XCB_ATOM_CARDINAL, 0, 1),
                                   property->state == XCB_PROPERTY_DELETE});
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
        xcb_flush(m_connection);
        for (Pending &p : pending) {
            const std::optional<uint32_t> value = cardinal(m_connection, p.cookie);
            // No property means fully opaque.
            m_changes[p.window][p.index].value = p.deleted ? opaque : value.value_or(opaque);
        }
    }

    xcb_window_t window() const { return m_window; }
    bool unmapped() const { return m_unmapped; }
    // How many of the window's changes came before it was unmapped.
    std::size_t unmappedAt() const { return m_unmappedAt; }
    const std::vector<Change> &changes() { return m_changes[m_window]; }

    void askToClose() { xcbclose::askToClose(m_connection, m_window, m_protocols, m_deleteWindow); }

    bool compositorRunning()
    {
        const xcb_get_selection_owner_cookie_t cookie =
                xcb_get_selection_owner(m_connection, m_compositorSelection);
        Reply<xcb_get_selection_owner_reply_t> reply(
                xcb_get_selection_owner_reply(m_connection, cookie, nullptr), &std::free);
        return reply && reply->owner != XCB_WINDOW_NONE;
    }

    bool broken() const { return xcb_connection_has_error(m_connection) != 0; }

private:
    long pidOf(xcb_window_t window)
    {
        const xcb_get_property_cookie_t cookie =
                xcb_get_property(m_connection, 0, window, m_pid, XCB_ATOM_CARDINAL, 0, 1);
        const std::optional<uint32_t> pid = cardinal(m_connection, cookie);
        return pid ? long(*pid) : -1;
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_opacity = XCB_ATOM_NONE;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_deleteWindow = XCB_ATOM_NONE;
    xcb_atom_t m_compositorSelection = XCB_ATOM_NONE;
    std::map<xcb_window_t, std::vector<Change>> m_changes;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    bool m_unmapped = false;
    std::size_t m_unmappedAt = 0;
};

pid_t spawn(const QByteArray &program, const std::vector<QByteArray> &arguments)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The engine's log lines would drown the results.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char *> argv{const_cast<char *>(program.constData())};
    for (const QByteArray &a : arguments)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Run
{
    bool ok = false;
    FadeFigures in;
    FadeFigures out;
};

// Starts the program, records its fade-in, waits a little, asks it to close, records the
// fade-out, and waits for it to exit.
Run runOnce(Watcher &watcher, const QByteArray &program, const std::vector<QByteArray> &arguments)
{
    Run run;
    watcher.reset();
    const pid_t pid = spawn(program, arguments);
    if (pid < 0)
        return run;
    bool exited = false;
    auto pumpUntil = [&](const std::function<bool()> &done, std::chrono::seconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (!done() && !exited && Clock::now() < deadline && !watcher.broken()) {
            watcher.pump(20, pid);
            exited = waitpid(pid, nullptr, WNOHANG) == pid;
        }
        return done();
    };
    // Values are read as the changes arrive: in a burst, all but the last read the value the
    // burst ends with.
    auto opaqueNow = [&] {
        const std::vector<Change> &all = watcher.changes();
        return !all.empty() && all.back().value == opaque;
    };
    if (!pumpUntil([&] { return watcher.window() != XCB_WINDOW_NONE && opaqueNow(); },
                   std::chrono::seconds(60))) {
        std::fprintf(stderr, "%s: no window faded in within 60 s\n", program.constData());
        if (!exited)
            stop(pid);
        return run;
    }
    // Let it settle (after the fade-in the window reads its settings), then close it. The
    // fade-in is every change before the close: from the opacity 0 it is created with (if
    // that came after the window was watched) to the last.
    pumpUntil([] { return false; }, std::chrono::seconds(2));
    if (exited) {
        std::fprintf(stderr, "%s: exited before it was closed\n", program.constData());
        return run;
    }
    const std::vector<Change> fadeIn = watcher.changes();
    run.in = figures(fadeIn);
    watcher.askToClose();
    // The fade-out: the changes after the close up to the unmap (the window is made opaque
    // again once hidden).
    const bool unmapped = pumpUntil([&] { return watcher.unmapped(); }, std::chrono::seconds(30));
    const std::vector<Change> &all = watcher.changes();
    const std::size_t end = unmapped ? watcher.unmappedAt() : all.size();
    run.out = figures({all.begin() + std::ptrdiff_t(std::min(fadeIn.size(), end)),
                       all.begin() + std::ptrdiff_t(end)});

    pumpUntil([] { return false; }, std::chrono::seconds(30));
    if (!exited) {
        std::fprintf(stderr, "%s: did not exit within 30 s of the close\n", program.constData());
        stop(pid);
        return run;
    }
    run.ok = unmapped && run.out.ok;
    return run;
}

// A fresh folder holding a copy of the executable and a dot.ini, like a user's copy.
std::optional<QByteArray> userCopy(const QTemporaryDir &folder, const QString &executable)
{
    const QString copy = folder.filePath(QStringLiteral("torvelle"));
    if (!QFile::copy(executable, copy)
        || !QFile::setPermissions(copy, QFile::permissions(executable)))
        return std::nullopt;
    QFile settings(folder.filePath(QStringLiteral("dot.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        return std::nullopt;
    settings.write(benchsupport::sampleSettings());
    return QFile::encodeName(copy);
}

QByteArray list(const std::vector<double> &values, int decimals)
{
    QByteArray text;
    for (double v : values)
        text += (text.isEmpty() ? "" : ", ") + QByteArray::number(v, 'f', decimals);
    return text;
}

void printFade(const char *subject, const char *fade, const std::vector<FadeFigures> &runs)
{
    std::vector<double> changes, bursts, distinct, gap, localGap, span;
    for (const FadeFigures &f : runs) {
        changes.push_back(f.changes);
        bursts.push_back(f.bursts);
        distinct.push_back(f.distinct);
        gap.push_back(f.longestGapMs);
        localGap.push_back(f.longestLocalGapMs);
        span.push_back(f.spanMs);
    }
    std::printf("  %-9s %-8s changes %2.0f (%s) in %2.0f bursts (%s), %2.0f distinct values (%s),"
                " longest gap %4.0f ms (%s; local clock %s), first to last %4.0f ms (%s)\n",
                subject, fade, median(changes), list(changes, 0).constData(), median(bursts),
                list(bursts, 0).constData(), median(distinct), list(distinct, 0).constData(),
                median(gap), list(gap, 0).constData(), list(localGap, 0).constData(),
                median(span), list(span, 0).constData());
}

// Runs each program `runs` times, in turn, and prints the medians of its fades.
bool measure(Watcher &watcher, const QString &executable, const QByteArray &self, int runs)
{
    struct Subject
    {
        const char *name;
        std::vector<QByteArray> arguments; // for this program; none: the real executable
        std::vector<FadeFigures> in, out;
    };
    std::vector<Subject> subjects{{"torvelle", {}, {}, {}},
                                  {"bare", {"--bare"}, {}, {}},
                                  {"bare+sync", {"--bare", "--sync"}, {}, {}}};
    for (int i = 0; i < runs; ++i) {
        for (Subject &subject : subjects) {
            QTemporaryDir folder;
            std::optional<QByteArray> program = self;
            if (subject.arguments.empty())
                program = userCopy(folder, executable);
            if (!program) {
                std::fprintf(stderr, "cannot copy %s\n", qPrintable(executable));
                return false;
            }
            const Run run = runOnce(watcher, *program, subject.arguments);
            if (!run.ok)
                return false;
            subject.in.push_back(run.in);
            subject.out.push_back(run.out);
        }
    }
    for (const Subject &subject : subjects) {
        printFade(subject.name, "fade-in", subject.in);
        printFade(subject.name, "fade-out", subject.out);
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return runBare(argc, argv);

    QCoreApplication application(argc, argv);
    const int runs = envInt("TORVELLE_FADE_RUNS", 3, 1, 100);
    const QString executable = QStringLiteral(TORVELLE_EXECUTABLE);
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the X server (DISPLAY=%s)\n",
                     qgetenv("DISPLAY").constData());
        return 1;
    }
    Watcher watcher(connection);
    std::printf("Opacity changes seen from a separate X client: torvelle, a bare QWidget "
                "(1 s QPropertyAnimation), the same calling QGuiApplication::sync() per step; "
                "%d runs each, medians (runs); load %s\n",
                runs, loadAverage().c_str());
    std::printf("plain display, no compositor:\n");
    std::fflush(stdout);
    if (!measure(watcher, executable, self, runs))
        return 1;

    const pid_t compositor = spawn("xcompmgr", {});
    bool running = false;
    for (int i = 0; i < 250 && !running; ++i) {
        int status = 0;
        if (waitpid(compositor, &status, WNOHANG) == compositor) {
            std::printf("xcompmgr: %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 127
                                                  ? "not installed"
                                                  : "did not start");
            xcb_disconnect(connection);
            return 0;
        }
        running = watcher.compositorRunning();
        if (!running)
            poll(nullptr, 0, 20);
    }
    if (!running) {
        std::printf("xcompmgr: did not take the compositing manager selection within 5 s\n");
        stop(compositor);
        xcb_disconnect(connection);
        return 0;
    }
    std::printf("under xcompmgr:\n");
    std::fflush(stdout);
    const bool ok = measure(watcher, executable, self, runs);
    kill(compositor, SIGTERM);
    waitpid(compositor, nullptr, 0);
    xcb_disconnect(connection);
    return ok ? 0 : 1;
}
