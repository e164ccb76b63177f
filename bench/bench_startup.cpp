// Start-up of the real executable: from starting the process to the X server mapping its
// window (the fade-in begins there, at opacity 0), and from asking the window to close (as
// the close box does) to the process's exit, fade-out and save included.
//
// Each run copies build/torvelle into a fresh folder with a dot.ini holding a position and
// eight slots, as a user's copy would, and watches the X server for the window. All runs
// share the browser profile of this benchmark run: the first one creates it.
//
// Environment:
//   TORVELLE_STARTUP_RUNS  number of runs (default 5); the median is shown
//   TORVELLE_STARTUP_EXECUTABLE  another build to start (default build/torvelle), for
//                          example build/engines/webengine/torvelle
#include "benchsupport.h"
#include "xcbclose.h"
#include "xwindows.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using benchsupport::envInt;
using benchsupport::median;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

using xwindows::atom;
using xwindows::windowPid;

struct Run
{
    bool ok = false;
    double shownMs = 0;   // first map
    int maps = 0;         // maps of the process's top-level windows in the first 2 s
    double lastMapMs = 0; // the last of them
    double closedMs = 0;
};

// Waits for a child to exit; kills it when it outlives the deadline. Returns whether it
// exited on its own.
bool waitForExit(pid_t pid, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        poll(nullptr, 0, 10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

Run runOnce(xcb_connection_t *connection, const QString &executable)
{
    Run run;
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("torvelle"));
    if (!QFile::copy(executable, copy)
        || !QFile::setPermissions(copy, QFile::permissions(executable))) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(executable));
        return run;
    }
    QFile settings(folder.filePath(QStringLiteral("dot.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        return run;
    settings.write(benchsupport::sampleSettings());
    settings.close();

    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    const QByteArray program = QFile::encodeName(copy);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        // The engine's log lines would drown the results.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program.constData(), program.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }

    // Its ordinary top-level windows as they are mapped. The first map is the window first
    // shown; the engine may make Qt re-create the native window (another OpenGL surface),
    // so the window to close is the one mapped last and not destroyed since.
    xcb_window_t window = XCB_WINDOW_NONE;
    const Clock::time_point deadline = start + std::chrono::seconds(60);
    std::optional<Clock::time_point> settled;
    const int fd = xcb_get_file_descriptor(connection);
    while (Clock::now() < (settled ? *settled : deadline)) {
        pollfd watch{fd, POLLIN, 0};
        poll(&watch, 1, 50);
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const Clock::time_point now = Clock::now();
            const int type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect && windowPid(connection, map->window, pidAtom) == pid) {
                    if (run.maps++ == 0) {
                        run.shownMs = Millis(now - start).count();
                        // Let it settle, then close it as a window manager's close box does.
                        settled = now + std::chrono::seconds(2);
                    }
                    run.lastMapMs = Millis(now - start).count();
                    window = map->window;
                }
            } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                // Both events start with the event and window fields.
                const auto *gone = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
                if (gone->window == window)
                    window = XCB_WINDOW_NONE;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            break;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "torvelle exited before showing its window\n");
            return run;
        }
    }
    if (window == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "no window %s\n", run.maps ? "left mapped" : "within 60 s");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return run;
    }

    const Clock::time_point closeAsked = Clock::now();
    xcbclose::askToClose(connection, window, protocols, deleteWindow);
    if (!waitForExit(pid, closeAsked + std::chrono::seconds(30))) {
        std::fprintf(stderr, "torvelle did not exit within 30 s of the close\n");
        return run;
    }
    run.closedMs = Millis(Clock::now() - closeAsked).count();
    // Drain what the run left queued.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
        std::free(event);
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = envInt("TORVELLE_STARTUP_RUNS", 5, 1, 100);
    const QString executable = qEnvironmentVariableIsEmpty("TORVELLE_STARTUP_EXECUTABLE")
            ? QStringLiteral(TORVELLE_EXECUTABLE)
            : qEnvironmentVariable("TORVELLE_STARTUP_EXECUTABLE");

    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the X server (DISPLAY=%s)\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    // Top-level windows are the root's children: their mapping is reported here.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::printf("%d runs of %s copied beside a dot.ini; first run creates the browser profile\n",
                runs, qPrintable(executable));
    std::fflush(stdout);
    std::vector<double> shown;
    std::vector<double> lastMaps;
    std::vector<double> closed;
    int remaps = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(connection, executable);
        if (!run.ok) {
            xcb_disconnect(connection);
            return 1;
        }
        shown.push_back(run.shownMs);
        lastMaps.push_back(run.lastMapMs);
        closed.push_back(run.closedMs);
        remaps += run.maps > 1;
    }
    xcb_disconnect(connection);

    const auto list = [](const std::vector<double> &values) {
        QByteArray text;
        for (double v : values)
            text += (text.isEmpty() ? "" : ", ") + QByteArray::number(v, 'f', 0);
        return text;
    };
    std::printf("start-up (process start to window mapped): median %.0f ms; runs %s ms\n",
                median(shown), list(shown).constData());
    if (remaps > 0)
        std::printf("  the window was mapped again (native window re-created) in %d of %d "
                    "runs; last map: median %.0f ms; runs %s ms\n",
                    remaps, runs, median(lastMaps), list(lastMaps).constData());
    std::printf("close (close request to process exit, 1 s fade-out and save included): "
                "median %.0f ms; runs %s ms\n",
                median(closed), list(closed).constData());
    return 0;
}
