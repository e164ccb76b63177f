// Memory of the two browser panes, next to two bare default views.
//
// Each configuration runs as a child process of this program (the program runs itself with
// --child): a window with two views stacked as in the application, each loaded with an
// ordinary page (text, a style sheet, a script updating a clock) from a local server, the
// upper from 127.0.0.1 and the lower from localhost, so they are two sites as two
// dashboards would be. Once both pages have loaded and a few seconds have passed, the child
// sums the proportional set size (PSS, /proc/PID/smaps_rollup) of itself and all its
// descendants (the engine's helper processes) and reports it.
//
// PSS shares each page among all processes that map it, so other programs using the
// engine's libraries at the same time (another test run) make it read low and vary. The
// headline figure therefore counts each resident physical page of the process tree once
// (frames from /proc/PID/pagemap, which needs root): that is the tree's PSS as it would be
// if it ran alone, and it does not move with what else runs. PSS as measured follows.
// Also shown: the time from the child process's start (the kernel's record of it, so loading
// the engine's libraries counts) to both pages loaded, median of the runs.
// The headline is broken down by process and by kind of memory (anonymous, libraries, other
// files, shared memory; see proctree::breakdown), each page shared within the tree split
// among the processes that map it, so the rows add up to the headline; then by mapping
// (each library or file, the pages processes wrote of a library's data, heaps, anonymous
// memory), the mappings of 1 MiB or more.
// Then the app panes' upper pane goes through ten other sites (servers on 127.0.0.2 to
// 127.0.0.11, so each is a site of its own to the engine) and back to its page, and the tree
// is measured again: what those sites left behind.
//
//   app panes   browser::Pane with prepareBrowserEngine() and the persistent profile in a
//               fresh data folder, as the application runs them
//   bare views  the engine's own view with nothing set: no flags of ours, default profile
//               (testing::createBareView; Qt WebEngine's QWebEngineView, none for WebKitGTK)
//   chromium    Debian's chromium, when installed, with the same two pages in two tabs of
//               one window, in a fresh user data folder, measured the same way; background
//               networking, component updates and the first-run page off (and, as root,
//               its sandbox, as for the engine in this benchmark)
//
// Environment:
//   TORVELLE_MEMORY_SETTLE_SECONDS  wait after both loads before sampling (default 5)
//   TORVELLE_MEMORY_RUNS            runs of each configuration; the median is shown (default 1)
//   TORVELLE_MEMORY_VARIANTS        extra app-pane runs to try engine options, separated by
//                                   ';'; each is a list of Chromium flags and env:NAME=VALUE
//                                   words (environment of that run), added to what the
//                                   application sets; the word "bare" makes it a bare-view
//                                   run instead. Example:
//                                   "--renderer-process-limit=1;env:MALLOC_ARENA_MAX=2"
//   TORVELLE_MEMORY_DETAIL=1        also print the breakdown of each variant
//   TORVELLE_MEMORY_CHROMIUM=0      leave Chromium out
#include "browsertestmain.h"
#include "benchsupport.h"
#include "chromium.h"
#include "httpserver.h"
#include "proctree.h"
#include "testpages.h"

#include "browser/engine/capabilities.h"
#include "browser/engine/engine.h"
#include "browser/engine/testing.h"
#include "browser/pane.h"
#include "browser/rightclickfilter.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <numeric>
#include <vector>

#include <unistd.h>


using benchsupport::envInt;

namespace {

// ---- measuring (child side) ----

using proctree::breakdown;
using proctree::foreignEngineProcesses;
using proctree::KindCount;
using proctree::KindsKb;
using proctree::ProcessMemory;
using proctree::processTree;

void waitFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Sample
{
    std::vector<ProcessMemory> tree;
    std::vector<KindsKb> rows; // per process and kind, as if alone; empty without permission
    qint64 aloneKb = -1;
    qint64 pssKb = 0;
};

// Three samples of the tree under `root` a second apart; the median evens out a collection
// caught midway.
Sample medianSample(int root)
{
    std::vector<Sample> samples;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            waitFor(std::chrono::seconds(1));
        Sample sample;
        sample.tree = processTree(root);
        sample.rows = breakdown(sample.tree);
        if (!sample.rows.empty()) {
            double sum = 0;
            for (const KindsKb &row : sample.rows)
                sum += std::accumulate(row.begin(), row.end(), 0.0);
            sample.aloneKb = qint64(sum + 0.5);
        }
        sample.pssKb = proctree::totalPssKb(sample.tree);
        samples.push_back(std::move(sample));
    }
    std::sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) {
        return std::pair(a.aloneKb, a.pssKb) < std::pair(b.aloneKb, b.pssKb);
    });
    return samples[1];
}

// Milliseconds since this process was started, by the kernel's clock (10 ms steps).
double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis start with field 3; the start
    // time is field 22, in clock ticks since boot.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startMs = fields.value(22 - 3).toDouble() * 1000.0 / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - startMs;
}

// Shows two views the way the application does, loads them, waits, and prints
// "alone_kb=N", "pss_kb=N", "foreign=N" and one "process=PID KIND PSS_KB ANON LIBS FILES
// SHMEM" line per process (kB; the last four as if alone, -1 when not known).
int runChild(const QString &mode, const QString &upperUrl, const QString &lowerUrl)
{
    const bool panes = mode == QLatin1String("panes");
    if (panes)
        browser::engine::prepare();
    int argc = 1;
    char name[] = "bench_memory";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (!testsupport::startEngine())
        return 1;

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    std::vector<browser::Pane *> panesMade;
    std::vector<QWidget *> views;
    int loaded = 0;
    bool failed = false;
    QEventLoop loop;
    const auto finished = [&](bool ok) {
        failed = failed || !ok;
        if (++loaded == 2)
            loop.quit();
    };
    for (int i = 0; i < 2; ++i) {
        QWidget *view = nullptr;
        if (panes) {
            auto *pane = new browser::Pane(&window);
            new browser::RightClickFilter(pane, pane);
            QObject::connect(pane, &browser::Pane::loadFinished, &loop, finished);
            panesMade.push_back(pane);
            view = pane;
        } else {
            view = browser::engine::testing::createBareView(
                &window, QUrl(i == 0 ? upperUrl : lowerUrl), finished);
            if (!view) {
                std::fprintf(stderr, "this engine has no bare views\n");
                return 1;
            }
        }
        layout->addWidget(view);
        views.push_back(view);
    }
    window.resize(900, 1000);
    window.show();
    if (panes) {
        panesMade[0]->navigate(upperUrl);
        panesMade[1]->navigate(lowerUrl);
    }
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    if (loaded < int(views.size()) || failed) {
        std::fprintf(stderr, "pages did not load\n");
        return 1;
    }
    const double loadedMs = msSinceProcessStart();
    waitFor(std::chrono::seconds(envInt("TORVELLE_MEMORY_SETTLE_SECONDS", 5, 0, 600)));

    const Sample median = medianSample(int(QCoreApplication::applicationPid()));
    std::printf("alone_kb=%lld\n", static_cast<long long>(median.aloneKb));
    std::printf("pss_kb=%lld\n", static_cast<long long>(median.pssKb));
    std::printf("foreign=%d\n", foreignEngineProcesses(median.tree));
    std::printf("loaded_ms=%.0f\n", loadedMs);
    for (size_t i = 0; i < median.tree.size(); ++i) {
        const ProcessMemory &process = median.tree[i];
        std::printf("process=%d %s %lld", process.pid, qPrintable(process.kind),
                    static_cast<long long>(process.pssKb));
        for (int kind = 0; kind < KindCount; ++kind)
            std::printf(" %.0f", median.rows.empty() ? -1.0 : median.rows[i][kind]);
        std::printf("\n");
    }
    for (const proctree::MappingMemory &mapping : proctree::byMapping(median.tree)) {
        if (mapping.kb < 1024)
            break;
        std::printf("mapping=%.0f %d %s\n", mapping.kb, mapping.processes, mapping.name.constData());
    }
    // Then the upper pane goes through other sites and back to its page, as a pane whose
    // slots load pages of many sites does; the memory should come back.
    const QStringList sites = qEnvironmentVariable("TORVELLE_MEMORY_SITES").split(u' ', Qt::SkipEmptyParts);
    if (panes && !sites.isEmpty()) {
        bool visited = true;
        for (const QString &site : sites + QStringList{upperUrl}) {
            QEventLoop navigation;
            bool ok = false;
            const auto connection = QObject::connect(panesMade[0], &browser::Pane::loadFinished,
                                                     &navigation, [&](bool finished) {
                ok = finished;
                navigation.quit();
            });
            QTimer::singleShot(std::chrono::seconds(30), &navigation, &QEventLoop::quit);
            panesMade[0]->navigate(site);
            navigation.exec();
            QObject::disconnect(connection);
            visited = visited && ok;
        }
        waitFor(std::chrono::seconds(envInt("TORVELLE_MEMORY_SETTLE_SECONDS", 5, 0, 600)));
        const Sample after = medianSample(int(QCoreApplication::applicationPid()));
        std::printf("after_sites_kb=%lld %zu %d\n",
                    static_cast<long long>(after.aloneKb >= 0 ? after.aloneKb : after.pssKb),
                    after.tree.size(), visited ? 1 : 0);
    }
    // Asked after sampling: a WebGL context costs memory of its own.
    const QVariant webglAnswer = panesMade.empty() ? QVariant() : testpages::evaluate(
        *panesMade[0],
        QStringLiteral("!!document.createElement('canvas').getContext('webgl') ? 'yes' : 'no'"));
    const QString webgl = webglAnswer.isValid() ? webglAnswer.toString() : QStringLiteral("?");
    std::printf("webgl=%s\n", qPrintable(webgl));
    std::fflush(stdout);
    return 0;
}

// ---- orchestrating ----

struct Configuration
{
    QString label;
    QString mode;      // panes or bare
    QStringList flags;       // added to QTWEBENGINE_CHROMIUM_FLAGS
    QStringList environment; // NAME=VALUE
};

struct ProcessRow
{
    int pid = 0;
    QString kind;
    qint64 pssKb = 0;
    KindsKb aloneKb{}; // negative: not known
};

struct Outcome
{
    bool ok = false;
    qint64 aloneKb = 0; // -1: not known
    qint64 pssKb = 0;
    int foreign = 0; // engine processes of other programs seen while sampling
    int processes = 0;
    QString webgl;
    double loadedMs = -1; // process start to both pages loaded
    std::vector<ProcessRow> rows;
    QList<qint64> runsKb; // every run, in order, when there were several
    QStringList mappings; // "KB PROCESSES NAME", largest first
    qint64 afterSitesKb = -1; // after other sites and back, as the headline counts
    int afterSitesProcesses = 0;
    bool sitesVisited = false;
};

// PSS as if alone where the frames could be read, PSS as measured otherwise.
qint64 headlineKb(const Outcome &outcome)
{
    return outcome.aloneKb >= 0 ? outcome.aloneKb : outcome.pssKb;
}

Outcome runOnce(const Configuration &configuration, const QUrl &upper, const QUrl &lower)
{
    // A fresh data folder for every run: the persistent profile starts empty.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // Only the configuration decides the Qt Quick backend.
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    for (const QString &setting : configuration.environment) {
        const qsizetype equals = setting.indexOf(u'=');
        environment.insert(setting.left(equals), setting.mid(equals + 1));
    }
    if (!configuration.flags.isEmpty()) {
        const QString flags = environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                           (flags + u' ' + configuration.flags.join(u' ')).trimmed());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setReadChannel(QProcess::StandardOutput);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), configuration.mode, upper.toString(), lower.toString()});
    Outcome outcome;
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        std::fprintf(stderr, "%s: child did not finish\n", qPrintable(configuration.label));
        return outcome;
    }
    const QByteArray errors = child.readAllStandardError();
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("pss_kb=")) {
            outcome.pssKb = line.mid(7).toLongLong();
            outcome.ok = child.exitCode() == 0;
        } else if (line.startsWith("alone_kb=")) {
            outcome.aloneKb = line.mid(9).toLongLong();
        } else if (line.startsWith("foreign=")) {
            outcome.foreign = line.mid(8).toInt();
        } else if (line.startsWith("process=")) {
            ++outcome.processes;
            const QList<QByteArray> fields = line.mid(8).split(' ');
            ProcessRow row;
            row.pid = fields.value(0).toInt();
            row.kind = QString::fromLatin1(fields.value(1));
            row.pssKb = fields.value(2).toLongLong();
            for (int kind = 0; kind < KindCount; ++kind)
                row.aloneKb[size_t(kind)] = fields.value(3 + kind, "-1").toDouble();
            outcome.rows.push_back(row);
        } else if (line.startsWith("loaded_ms=")) {
            outcome.loadedMs = line.mid(10).toDouble();
        } else if (line.startsWith("mapping=")) {
            outcome.mappings << QString::fromUtf8(line.mid(8));
        } else if (line.startsWith("after_sites_kb=")) {
            const QList<QByteArray> fields = line.mid(15).split(' ');
            outcome.afterSitesKb = fields.value(0).toLongLong();
            outcome.afterSitesProcesses = fields.value(1).toInt();
            outcome.sitesVisited = fields.value(2) == "1";
        } else if (line.startsWith("webgl=")) {
            outcome.webgl = QString::fromLatin1(line.mid(6));
        }
    }
    if (!outcome.ok)
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(configuration.label), errors.constData());
    return outcome;
}

// The run with the median headline figure, carrying every run's figure when there were several.
Outcome medianOf(std::vector<Outcome> outcomes)
{
    QList<qint64> runsKb;
    std::vector<double> loadedMs;
    for (const Outcome &outcome : outcomes) {
        runsKb << headlineKb(outcome);
        loadedMs.push_back(outcome.loadedMs);
    }
    std::sort(loadedMs.begin(), loadedMs.end());
    std::sort(outcomes.begin(), outcomes.end(), [](const Outcome &a, const Outcome &b) {
        return headlineKb(a) < headlineKb(b);
    });
    Outcome median = outcomes[outcomes.size() / 2];
    if (outcomes.size() > 1)
        median.runsKb = runsKb;
    median.loadedMs = loadedMs[loadedMs.size() / 2];
    for (const Outcome &outcome : outcomes)
        median.foreign = std::max(median.foreign, outcome.foreign);
    return median;
}

// Runs a configuration `runs` times and returns the median run.
Outcome measure(const Configuration &configuration, const QUrl &upper, const QUrl &lower, int runs)
{
    std::vector<Outcome> outcomes;
    for (int i = 0; i < runs; ++i) {
        Outcome outcome = runOnce(configuration, upper, lower);
        if (!outcome.ok)
            return outcome;
        outcomes.push_back(outcome);
    }
    return medianOf(std::move(outcomes));
}

double mib(qint64 kb)
{
    return double(kb) / 1024.0;
}

// " (runs 201.2 199.8 204.0)" when there were several runs.
QString runsText(const Outcome &outcome)
{
    if (outcome.runsKb.isEmpty())
        return QString();
    QStringList values;
    for (qint64 kb : outcome.runsKb)
        values << QString::number(mib(kb), 'f', 1);
    return QStringLiteral(" (runs ") + values.join(u' ') + u')';
}

// One line per process: the headline's share of each kind, then PSS as measured.
void printBreakdown(const QString &label, const Outcome &outcome)
{
    std::printf("memory: %s by process and kind, MiB (each page of the tree counted once; PSS "
                "as measured last):\n",
                qPrintable(label));
    std::printf("  %-28s", "process");
    for (int kind = 0; kind < KindCount; ++kind)
        std::printf(" %13s", proctree::kindName(kind));
    std::printf(" %8s %6s\n", "total", "PSS");
    KindsKb sums{};
    bool known = true;
    for (const ProcessRow &row : outcome.rows) {
        const QString name = row.kind + u' ' + QString::number(row.pid);
        std::printf("  %-28s", qPrintable(name));
        double total = 0;
        for (int kind = 0; kind < KindCount; ++kind) {
            const double kb = row.aloneKb[size_t(kind)];
            known = known && kb >= 0;
            std::printf(" %13.1f", mib(qint64(kb)));
            total += kb;
            sums[size_t(kind)] += kb;
        }
        std::printf(" %8.1f %6.1f\n", mib(qint64(total)), mib(row.pssKb));
    }
    if (!known) {
        std::printf("  (no permission to read page frames: kinds not known)\n");
        return;
    }
    std::printf("  %-28s", "all");
    for (int kind = 0; kind < KindCount; ++kind)
        std::printf(" %13.1f", mib(qint64(sums[size_t(kind)])));
    std::printf(" %8.1f %6.1f\n", mib(headlineKb(outcome)), mib(outcome.pssKb));
    if (outcome.mappings.isEmpty())
        return;
    std::printf("memory: %s by mapping, MiB (each page of the tree counted once; the mappings "
                "of 1 MiB or more; \"written\": a library's pages its processes wrote):\n",
                qPrintable(label));
    for (const QString &mapping : outcome.mappings) {
        const QStringList fields = mapping.split(u' ');
        std::printf("  %8.1f  %-48s in %s process(es)\n", fields.value(0).toDouble() / 1024.0,
                    qPrintable(fields.mid(2).join(u' ')), qPrintable(fields.value(1)));
    }
}

// ---- Chromium, the same pages in a browser a user would otherwise run ----

// Runs chromium on the two pages, waits for both to be requested and to settle, samples
// the tree like the children do, and ends it.
Outcome runChromiumOnce(const QString &program, httptest::HttpServer &server, const QUrl &upper,
                        const QUrl &lower)
{
    Outcome outcome;
    const QString path = upper.path();
    const int before = server.requestCount(path);
    chromium::Run browser(program, {upper, lower});
    if (!browser.running()) {
        std::fprintf(stderr, "chromium did not start\n");
        return outcome;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (server.requestCount(path) >= before + 2 || !browser.running())
            loop.quit();
    });
    poll.start(100);
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();
    if (server.requestCount(path) >= before + 2 && browser.running()) {
        // Requested is not yet drawn: a moment for both pages to load, then the same settling.
        waitFor(std::chrono::seconds(2 + envInt("TORVELLE_MEMORY_SETTLE_SECONDS", 5, 0, 600)));
        const Sample sample = medianSample(browser.pid());
        outcome.ok = true;
        outcome.aloneKb = sample.aloneKb;
        outcome.pssKb = sample.pssKb;
        outcome.processes = int(sample.tree.size());
        for (size_t i = 0; i < sample.tree.size(); ++i) {
            ProcessRow row{sample.tree[i].pid, sample.tree[i].kind, sample.tree[i].pssKb, {}};
            for (int kind = 0; kind < KindCount; ++kind)
                row.aloneKb[size_t(kind)] = sample.rows.empty() ? -1.0 : sample.rows[i][kind];
            outcome.rows.push_back(row);
        }
    } else {
        std::fprintf(stderr, "chromium: the pages were not requested\n");
    }
    return outcome;
}

void measureChromium(httptest::HttpServer &server, const QUrl &upper, const QUrl &lower, int runs)
{
    if (qgetenv("TORVELLE_MEMORY_CHROMIUM") == "0")
        return;
    const QString program = chromium::program();
    if (program.isEmpty()) {
        std::printf("chromium: not installed\n");
        return;
    }
    const QString name = chromium::versionText(program);
    std::vector<Outcome> outcomes;
    for (int i = 0; i < runs; ++i) {
        Outcome outcome = runChromiumOnce(program, server, upper, lower);
        if (!outcome.ok)
            return;
        outcomes.push_back(outcome);
    }
    Outcome median = medianOf(outcomes);
    std::printf("chromium: %s, two tabs: %.1f MiB (PSS as measured %.1f MiB, %d processes)%s\n",
                qPrintable(name),
                mib(headlineKb(median)), mib(median.pssKb), median.processes,
                qPrintable(runsText(median)));
    printBreakdown(QStringLiteral("chromium"), median);
    std::fflush(stdout);
}

int runBenchmark()
{
    httptest::HttpServer server;
    if (!server.isListening()) {
        std::fprintf(stderr, "could not listen on 127.0.0.1\n");
        return 1;
    }
    server.serveHtml(QStringLiteral("/board"), testpages::ordinary(QStringLiteral("board")));
    const QUrl upper = server.url(QStringLiteral("/board"));
    QUrl lower = upper;
    lower.setHost(QStringLiteral("localhost"));

    // Ten other sites, each on a loopback address of its own.
    std::vector<std::unique_ptr<httptest::HttpServer>> others;
    QStringList sites;
    for (int i = 2; i <= 11; ++i) {
        auto other = std::make_unique<httptest::HttpServer>(QHostAddress(QStringLiteral("127.0.0.%1").arg(i)));
        if (!other->isListening())
            continue;
        other->serveHtml(QStringLiteral("/board"), testpages::ordinary(QStringLiteral("site %1").arg(i)));
        sites << other->url(QStringLiteral("/board")).toString();
        others.push_back(std::move(other));
    }

    const int runs = envInt("TORVELLE_MEMORY_RUNS", 1, 1, 50);
    const Configuration app{QStringLiteral("app panes"), QStringLiteral("panes"), {},
                            {QStringLiteral("TORVELLE_MEMORY_SITES=") + sites.join(u' ')}};
    const Configuration bare{QStringLiteral("bare views"), QStringLiteral("bare"), {}, {}};
    std::printf("memory: engine %s\n", qPrintable(browser::engine::description()));
    const Outcome appOutcome = measure(app, upper, lower, runs);
    if (!appOutcome.ok)
        return 1;
    const bool alone = appOutcome.aloneKb >= 0;
    const char *how = alone ? "PSS as if alone: each resident page of the tree counted once"
                            : "PSS as measured: no permission to read page frames";
    const browser::engine::Capabilities &engine = browser::engine::capabilities();
    int foreign = appOutcome.foreign;
    if (engine.hasBareViews) {
        const Outcome bareOutcome = measure(bare, upper, lower, runs);
        if (!bareOutcome.ok)
            return 1;
        std::printf("memory: app panes %.1f MiB, bare views %.1f MiB (goal %s; %s)\n",
                    mib(headlineKb(appOutcome)), mib(headlineKb(bareOutcome)),
                    engine.panesMemoryGoal, how);
        std::printf("memory: PSS as measured: app panes %.1f MiB (%d processes), bare views "
                    "%.1f MiB (%d processes)\n",
                    mib(appOutcome.pssKb), appOutcome.processes, mib(bareOutcome.pssKb),
                    bareOutcome.processes);
        if (runs > 1)
            std::printf("memory: medians of %d runs; app panes%s, bare views%s\n", runs,
                        qPrintable(runsText(appOutcome)), qPrintable(runsText(bareOutcome)));
        std::printf("memory: webgl available: app panes %s, bare views %s\n",
                    qPrintable(appOutcome.webgl), qPrintable(bareOutcome.webgl));
        printBreakdown(app.label, appOutcome);
        printBreakdown(bare.label, bareOutcome);
        foreign = std::max(foreign, bareOutcome.foreign);
    } else {
        // No bare views to compare with: this engine's panes alone.
        std::printf("memory: app panes %.1f MiB (goal %s; %s)\n", mib(headlineKb(appOutcome)),
                    engine.panesMemoryGoal, how);
        std::printf("memory: PSS as measured: app panes %.1f MiB (%d processes)\n",
                    mib(appOutcome.pssKb), appOutcome.processes);
        if (runs > 1)
            std::printf("memory: medians of %d runs; app panes%s\n", runs,
                        qPrintable(runsText(appOutcome)));
        printBreakdown(app.label, appOutcome);
    }
    std::printf("memory: app panes: process start to both pages loaded %.0f ms\n",
                appOutcome.loadedMs);
    if (appOutcome.afterSitesKb >= 0) {
        const double growth = 100.0 * double(appOutcome.afterSitesKb - headlineKb(appOutcome))
                              / double(headlineKb(appOutcome));
        std::printf("memory: app panes after the upper pane went through %lld other sites and "
                    "back: %.1f MiB, %+.1f %% (goal within 10 %%), %d processes%s\n",
                    static_cast<long long>(sites.size()), mib(appOutcome.afterSitesKb), growth,
                    appOutcome.afterSitesProcesses,
                    appOutcome.sitesVisited ? "" : " (a site did not load)");
    }
    std::fflush(stdout);
    measureChromium(server, upper, lower, runs);

    const QString variants = qEnvironmentVariable("TORVELLE_MEMORY_VARIANTS");
    for (const QString &variant : variants.split(u';', Qt::SkipEmptyParts)) {
        Configuration configuration{QStringLiteral("app panes + ") + variant.simplified(),
                                    QStringLiteral("panes"), {}, {}};
        for (const QString &word : variant.split(u' ', Qt::SkipEmptyParts)) {
            if (word == QLatin1String("bare"))
                configuration.mode = QStringLiteral("bare");
            else if (word.startsWith(QLatin1String("env:")) && word.contains(u'='))
                configuration.environment << word.mid(4);
            else
                configuration.flags << word;
        }
        if (configuration.mode == QLatin1String("bare"))
            configuration.label = QStringLiteral("bare views + ")
                    + (configuration.flags + configuration.environment).join(u' ');
        const Outcome outcome = measure(configuration, upper, lower, runs);
        if (!outcome.ok)
            continue;
        std::printf("memory: %s: %.1f MiB (PSS as measured %.1f MiB, %d processes, webgl %s)%s\n",
                    qPrintable(configuration.label), mib(headlineKb(outcome)), mib(outcome.pssKb),
                    outcome.processes, qPrintable(outcome.webgl), qPrintable(runsText(outcome)));
        if (qgetenv("TORVELLE_MEMORY_DETAIL") == "1")
            printBreakdown(configuration.label, outcome);
        std::fflush(stdout);
        foreign = std::max(foreign, outcome.foreign);
    }
    if (foreign > 0)
        std::printf("memory: note: up to %d engine processes of other programs were running; "
                    "PSS as measured shares pages with them and reads low\n",
                    foreign);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    QCoreApplication app(argc, argv);
    std::printf("Two views of an ordinary page each, %d s after loading; memory of the "
                "process and its helpers.\n",
                envInt("TORVELLE_MEMORY_SETTLE_SECONDS", 5, 0, 600));
    std::fflush(stdout);
    return runBenchmark();
}
