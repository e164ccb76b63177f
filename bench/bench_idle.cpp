// What the stuck-renderer watch costs while nothing happens: two panes set up as the
// application sets them up, each showing a still page, no slot running. The CPU time of the
// whole process tree over the same span is measured with the watch as the application runs
// it and with the watch slowed to once a day, in turns; the difference is the watch's cost.
// Debian's chromium, when installed, is measured the same way with the two pages in two tabs.
//
// Each measurement runs as a child process of this program (--child MODE URL URL).
//
// Environment:
//   TORVELLE_IDLE_SECONDS   length of one measurement (default 120)
//   TORVELLE_IDLE_RUNS      measurements of each kind, in turns; medians shown (default 2)
//   TORVELLE_IDLE_CHROMIUM=0  leave chromium out
#include "browsertestmain.h"
#include "benchsupport.h"
#include "chromium.h"
#include "httpserver.h"
#include "proctree.h"
#include "testpages.h"

#include "browser/engine/engine.h"
#include "browser/pane.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

using proctree::treeCpuMs;
using benchsupport::envInt;
using benchsupport::median;
using namespace std::chrono_literals;

namespace {

// Two panes with a still page each; prints "loaded", then waits to be killed.
int runChild(int argc, char *argv[])
{
    browser::engine::prepare();
    QApplication application(argc, argv);
    if (!testsupport::startEngine())
        return 1;
    const bool watched = qstrcmp(argv[2], "watched") == 0;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    int loaded = 0;
    for (int i = 0; i < 2; ++i) {
        auto *pane = new browser::Pane(&window);
        if (!watched) {
            browser::Pane::Recovery recovery;
            recovery.watch.probe = 24h;
            recovery.watch.patience = 48h;
            pane->setRecovery(recovery);
        }
        layout->addWidget(pane);
        QObject::connect(pane, &browser::Pane::loadFinished, &window, [&loaded](bool) {
            if (++loaded == 2) {
                std::printf("loaded\n");
                std::fflush(stdout);
            }
        }, Qt::SingleShotConnection);
        pane->navigate(QString::fromLocal8Bit(argv[3 + i]));
    }
    window.resize(340, 430);
    window.show();
    return application.exec();
}

// CPU time of the child's tree over `seconds` once both pages are in.
double measure(const QString &mode, const QString &upper, const QString &lower, int seconds)
{
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, upper, lower});
    if (!child.waitForStarted(30000) || !child.waitForReadyRead(60000))
        return -1;
    // Let the start-up settle before the span begins.
    QThread::sleep(5);
    const int root = int(child.processId());
    const double before = treeCpuMs(root);
    QThread::sleep(unsigned(seconds));
    const double after = treeCpuMs(root);
    child.kill();
    child.waitForFinished(10000);
    return after - before;
}

// CPU time of chromium's tree over `seconds` once both tabs have asked for their page.
double measureChromium(const QString &program, const httptest::HttpServer &server,
                       const QUrl &upper, const QUrl &lower, int seconds)
{
    const int before = server.requestCount(upper.path());
    chromium::Run browser(program, {upper, lower});
    for (int waited = 0; server.requestCount(upper.path()) < before + 2; waited += 100) {
        if (!browser.running() || waited > 60000)
            return -1;
        QThread::msleep(100);
    }
    // Requested is not yet drawn; then the same settling as the panes get.
    QThread::sleep(2 + 5);
    const double start = treeCpuMs(browser.pid());
    QThread::sleep(unsigned(seconds));
    return treeCpuMs(browser.pid()) - start;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    const int seconds = envInt("TORVELLE_IDLE_SECONDS", 120, 10, 24 * 3600);
    const int runs = envInt("TORVELLE_IDLE_RUNS", 2, 1, 20);

    httptest::HttpServer server;
    server.serveHtml(QStringLiteral("/still"),
                     testpages::withBody(QStringLiteral("still"), "<p>nothing moves here</p>"));
    const QString upper = server.url(QStringLiteral("/still")).toString();
    const QString lower = QStringLiteral("http://localhost:%1/still").arg(server.port());

    std::printf("idle: two panes with a still page each, no slot running; %d s per "
                "measurement, %d of each kind in turns\n", seconds, runs);
    std::fflush(stdout);
    const bool withChromium = qgetenv("TORVELLE_IDLE_CHROMIUM") != "0";
    const QString browserProgram = withChromium ? chromium::program() : QString();
    std::vector<double> watched, unwatched, browser;
    for (int run = 0; run < runs; ++run) {
        watched.push_back(measure(QStringLiteral("watched"), upper, lower, seconds));
        unwatched.push_back(measure(QStringLiteral("unwatched"), upper, lower, seconds));
        std::printf("  run %d: CPU %.0f ms with the watch, %.0f ms without", run + 1,
                    watched.back(), unwatched.back());
        if (!browserProgram.isEmpty()) {
            browser.push_back(measureChromium(browserProgram, server, QUrl(upper), QUrl(lower),
                                              seconds));
            std::printf(", chromium %.0f ms", browser.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const double with = median(watched), without = median(unwatched);
    const double perHourMs = (with - without) * 3600.0 / seconds;
    std::printf("idle CPU of the whole tree: %.2f %% of a core with the watch, %.2f %% without; "
                "the watch costs %.1f s of CPU per hour, %.3f %% of a core (goal < 1 %%)\n",
                with / seconds / 10.0, without / seconds / 10.0, perHourMs / 1000.0,
                perHourMs / 36000.0);
    if (!withChromium)
        return 0;
    if (browserProgram.isEmpty()) {
        std::printf("chromium: not installed\n");
    } else if (std::find(browser.begin(), browser.end(), -1.0) != browser.end()) {
        std::printf("chromium: the pages were not requested\n");
    } else {
        std::printf("chromium: %s, the same two pages in two tabs: %.2f %% of a core\n",
                    qPrintable(chromium::versionText(browserProgram)),
                    median(browser) / seconds / 10.0);
    }
    return 0;
}
