// How closely the whole application keeps a slot's schedule, seen from the server: slot 1
// at interval 1 against a local server, started with its Start button, its loads going
// through the real timer, the real pane and the browser engine.
//
// The window is the application's own (app::TForm1 with the application's engine flags,
// skin and persistent profile); the server runs on a thread of its own and stamps each
// request as its head arrives. Load k should arrive k seconds after Start; each arrival's
// distance from that ideal time is its deviation. The last load's deviation is the
// cumulative drift; the median deviation is the constant cost of a load (tick to request),
// so the last minus the median is what the schedule itself drifted.
//
// Environment:
//   TORVELLE_APPTIMING_LOADS  number of loads (default 60)
#include "benchapp.h"
#include "benchsupport.h"
#include "httpserver.h"
#include "testpages.h"

#include "app/tform1.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using benchsupport::envInt;
using benchsupport::loadAverage;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::unique_ptr<QApplication> application = benchapp::startApplication(argc, argv);
    if (!application)
        return 1;

    const int loads = envInt("TORVELLE_APPTIMING_LOADS", 60, 2, 100000);
    httptest::HttpServer server;
    if (!server.isListening()) {
        std::fprintf(stderr, "could not listen on 127.0.0.1\n");
        return 1;
    }
    const QString path = QStringLiteral("/board");
    server.serveHtml(path, testpages::ordinary(QStringLiteral("board")));

    benchapp::Window window;
    app::TForm1 &form = window.form();
    bool created = false;
    QObject::connect(&form, &app::TForm1::created, &form, [&] { created = true; });
    form.FormCreate();
    if (!waitUntil([&] { return created; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the window did not come up\n");
        return 1;
    }

    form.slotControls(1).address->setText(server.url(path).toString());
    form.slotControls(1).interval->setText(QStringLiteral("1"));
    QPushButton *startStop = window.button(9);

    std::printf("slot 1 at interval 1 for %d loads; load average before: %s\n", loads,
                loadAverage().c_str());
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    startStop->click();
    const bool complete = waitUntil([&] { return server.requestCount(path) >= loads; },
                                    std::chrono::seconds(loads + 15));
    startStop->click();
    if (!complete) {
        std::fprintf(stderr, "only %d of %d loads reached the server\n", server.requestCount(path), loads);
        return 1;
    }

    const QList<Clock::time_point> arrivals = server.arrivals(path);
    std::vector<double> deviations;
    for (int k = 0; k < loads; ++k)
        deviations.push_back(Millis(arrivals[k] - (start + std::chrono::seconds(k + 1))).count());
    std::vector<double> sizes;
    for (double d : deviations)
        sizes.push_back(std::abs(d));
    std::sort(sizes.begin(), sizes.end());
    std::vector<double> sorted = deviations;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sizes.back();
    const double medianDeviation = sorted[sorted.size() / 2];
    const double cumulative = deviations.back();

    std::printf("load average after: %s\n", loadAverage().c_str());
    std::printf("app timing (slot 1, interval 1, %d loads): cumulative drift %+.1f ms, worst "
                "%.1f ms\n",
                loads, cumulative, worst);
    std::printf("  deviation of each load from Start + k s: first %+.1f ms, median %+.1f ms, "
                "last %+.1f ms; last minus median %+.1f ms (the schedule's own drift, without "
                "the constant time from tick to request)\n",
                deviations.front(), medianDeviation, cumulative, cumulative - medianDeviation);
    // The first load of a pane is the one that would wait for a browser process to start.
    std::vector<double> later(deviations.begin() + 1, deviations.end());
    std::sort(later.begin(), later.end());
    std::printf("  lateness: first load %+.1f ms, later loads median %+.1f ms, worst %+.1f ms\n",
                deviations.front(), later[later.size() / 2], later.back());
    std::printf("  loads at the server during the run: %d (expected %d)\n",
                server.requestCount(path), loads);
    return 0;
}
