// What a pane shows through its slot's reloads of a dashboard that draws itself late: the
// share of frames (the pane's centre read from the X server 30 times a second) that show a
// page, not the white of one that has not drawn yet; and what the seamless reloads cost, in
// CPU time of this process and the engine's helpers per load, and in their memory (PSS).
// Each configuration runs in a fresh pane: seamless (as the application runs), then as the
// engine shows loads by itself.
//
// Environment:
//   TORVELLE_FRAMES_RELOADS   reloads per configuration (default 20)
//   TORVELLE_FRAMES_PERIOD_MS the slot's interval (default 3000)
//   TORVELLE_FRAMES_LATE_MS   how long after its load the page paints itself (default 700)
//   TORVELLE_FRAMES_TRACE=1   also print when each white frame was seen
//   TORVELLE_FRAMES_ONLY      "seamless" or "engine": that configuration alone (memory
//                             measured in a process of its own)
#include "browsertestmain.h"
#include "benchsupport.h"
#include "httpserver.h"
#include "proctree.h"

#include "browser/engine/engine.h"
#include "browser/pane.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray dashboard(int lateMs)
{
    // A chart of bars, drawn by script after the load, as dashboards are.
    return "<!doctype html><title>dashboard</title><body style='margin:0;background:white'>"
           "<canvas id=c width=400 height=300></canvas><script>"
           "addEventListener('load', () => setTimeout(() => {"
           " const g = document.getElementById('c').getContext('2d');"
           " g.fillStyle = '#204080'; g.fillRect(0, 0, 400, 300);"
           " g.fillStyle = '#f0a000'; for (let i = 0; i < 10; ++i) g.fillRect(10 + i * 38, 300 - (i + 3) * 20, 30, (i + 3) * 20);"
           "}, " + QByteArray::number(lateMs) + "));</script>";
}

// CPU seconds of this process and its descendants (the engine's helpers), living ones.
double treeCpuSeconds()
{
    double total = 0;
    for (const proctree::ProcessMemory &process : proctree::processTree(int(QCoreApplication::applicationPid())))
        total += std::max(0.0, proctree::cpuMsOf(process.pid)) / 1000.0;
    return total;
}

struct Figures
{
    int frames = 0;
    int pageFrames = 0;
    double cpuPerLoad = 0;
    qint64 pssKiB = 0; // of this process and the engine's helpers
};

Figures run(httptest::HttpServer &server, bool seamless, int reloads, int periodMs)
{
    Figures figures;
    browser::Pane pane;
    pane.setSeamless(seamless);
    pane.resize(400, 300);
    pane.show();
    if (!QTest::qWaitForWindowExposed(&pane))
        return figures;
    const QString address = server.url(QStringLiteral("/dashboard")).toString();
    const QPoint centre = pane.rect().center();
    auto pixel = [&] {
        const QImage shot = pane.screen()->grabWindow(pane.winId(), centre.x(), centre.y(), 1, 1).toImage();
        return shot.isNull() ? QRgb(0) : shot.pixel(0, 0) | 0xff000000;
    };
    pane.navigate(address);
    if (!QTest::qWaitFor([&] { return pixel() != 0xffffffff; }, 20000))
        return figures;
    QTest::qWait(1000);
    const double cpuBefore = treeCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    qint64 nextLoad = 0;
    int loads = 0;
    while (loads < reloads || clock.elapsed() < nextLoad) {
        if (clock.elapsed() >= nextLoad && loads < reloads) {
            pane.navigate(address);
            ++loads;
            nextLoad += periodMs;
        }
        ++figures.frames;
        const bool page = pixel() != 0xffffffff;
        figures.pageFrames += page;
        if (!page && qEnvironmentVariableIsSet("TORVELLE_FRAMES_TRACE"))
            std::printf("    white at %lld ms after load %d (covered: %s)\n",
                        clock.elapsed() - (nextLoad - periodMs), loads,
                        pane.curtain()->isCovering() ? "yes" : "no");
        QTest::qWait(33);
    }
    figures.cpuPerLoad = (treeCpuSeconds() - cpuBefore) / reloads;
    figures.pssKiB = proctree::totalPssKb(proctree::processTree(int(QCoreApplication::applicationPid())));
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    browser::engine::prepare();
    QApplication application(argc, argv);
    if (!testsupport::startEngine())
        return 1;
    const int reloads = benchsupport::envInt("TORVELLE_FRAMES_RELOADS", 20, 1);
    const int periodMs = benchsupport::envInt("TORVELLE_FRAMES_PERIOD_MS", 3000, 500);
    const int lateMs = benchsupport::envInt("TORVELLE_FRAMES_LATE_MS", 700, 0);
    httptest::HttpServer server;
    server.serveHtml(QStringLiteral("/dashboard"), dashboard(lateMs));
    std::printf("reload frames on %s: %d reloads every %d ms of a page that draws %d ms after "
                "its load; load average %s\n",
                qPrintable(browser::engine::description()), reloads, periodMs, lateMs,
                benchsupport::loadAverage().c_str());
    const QByteArray only = qgetenv("TORVELLE_FRAMES_ONLY");
    for (const bool seamless : {true, false}) {
        if (!only.isEmpty() && only != (seamless ? "seamless" : "engine"))
            continue;
        const Figures f = run(server, seamless, reloads, periodMs);
        std::printf("  %-22s page on screen in %5.1f %% of %d frames; CPU %.3f s per load "
                    "(this process and the engine's); they hold %lld MiB (PSS)\n",
                    seamless ? "seamless (as run)" : "as the engine shows it",
                    f.frames ? 100.0 * f.pageFrames / f.frames : 0.0, f.frames, f.cpuPerLoad,
                    f.pssKiB / 1024);
    }
    return 0;
}
