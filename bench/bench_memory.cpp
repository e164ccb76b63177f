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
//
//   app panes   refresh::Pane with prepareBrowserEngine() and the persistent profile in a
//               fresh data folder, as the application runs them
//   bare views  QWebEngineView with nothing set: no flags of ours, default profile
//
// Environment:
//   TORVELLE_MEMORY_SETTLE_SECONDS  wait after both loads before sampling (default 5)
//   TORVELLE_MEMORY_RUNS            runs of each configuration; the median is shown (default 1)
//   TORVELLE_MEMORY_VARIANTS        extra bare-view runs to try engine options, separated by
//                                   ';'; each is a list of Chromium flags and env:NAME=VALUE
//                                   words (environment of that run). Example:
//                                   "--renderer-process-limit=1;env:QT_QUICK_BACKEND=software"
//   TORVELLE_MEMORY_DETAIL=1        also print each process of each run
#include "benchsupport.h"
#include "httpserver.h"
#include "proctree.h"
#include "testpages.h"

#include "slots/browsersetup.h"
#include "slots/pane.h"
#include "slots/rightclickfilter.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using benchsupport::envInt;

namespace {

// ---- measuring (child side) ----

using proctree::foreignEngineProcesses;
using proctree::ProcessMemory;
using proctree::processTree;
using proctree::uniqueResidentKb;

void waitFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Shows two views the way the application does, loads them, waits, and prints
// "alone_kb=N", "pss_kb=N", "foreign=N" and one "process=PID KIND PSS_KB" line per process.
int runChild(const QString &mode, const QString &upperUrl, const QString &lowerUrl)
{
    const bool panes = mode == QLatin1String("panes");
    if (panes)
        refresh::prepareBrowserEngine();
    int argc = 1;
    char name[] = "bench_memory";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    std::vector<QWebEngineView *> views;
    for (int i = 0; i < 2; ++i) {
        QWebEngineView *view = panes ? new refresh::Pane(&window) : new QWebEngineView(&window);
        if (panes)
            new refresh::RightClickFilter(view, view);
        layout->addWidget(view);
        views.push_back(view);
    }
    window.resize(900, 1000);
    window.show();

    int loaded = 0;
    bool failed = false;
    QEventLoop loop;
    for (QWebEngineView *view : views) {
        QObject::connect(view, &QWebEngineView::loadFinished, &loop, [&](bool ok) {
            failed = failed || !ok;
            if (++loaded == int(views.size()))
                loop.quit();
        });
    }
    if (panes) {
        static_cast<refresh::Pane *>(views[0])->navigate(upperUrl);
        static_cast<refresh::Pane *>(views[1])->navigate(lowerUrl);
    } else {
        views[0]->setUrl(QUrl(upperUrl));
        views[1]->setUrl(QUrl(lowerUrl));
    }
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    if (loaded < int(views.size()) || failed) {
        std::fprintf(stderr, "pages did not load\n");
        return 1;
    }
    waitFor(std::chrono::seconds(envInt("TORVELLE_MEMORY_SETTLE_SECONDS", 5, 0, 600)));

    // Three samples a second apart; the median evens out a collection caught midway.
    struct Sample
    {
        std::vector<ProcessMemory> tree;
        qint64 aloneKb;
        qint64 pssKb;
    };
    std::vector<Sample> samples;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            waitFor(std::chrono::seconds(1));
        Sample sample{processTree(int(QCoreApplication::applicationPid())), 0, 0};
        sample.aloneKb = uniqueResidentKb(sample.tree);
        for (const ProcessMemory &process : sample.tree)
            sample.pssKb += process.pssKb;
        samples.push_back(std::move(sample));
    }
    std::sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) {
        return std::pair(a.aloneKb, a.pssKb) < std::pair(b.aloneKb, b.pssKb);
    });
    const Sample &median = samples[1];
    std::printf("alone_kb=%lld\n", static_cast<long long>(median.aloneKb));
    std::printf("pss_kb=%lld\n", static_cast<long long>(median.pssKb));
    std::printf("foreign=%d\n", foreignEngineProcesses(median.tree));
    for (const ProcessMemory &process : median.tree)
        std::printf("process=%d %s %lld\n", process.pid, qPrintable(process.kind),
                    static_cast<long long>(process.pssKb));
    // Asked after sampling: a WebGL context costs memory of its own.
    const QVariant webglAnswer = testpages::evaluate(
        views[0]->page(),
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

struct Outcome
{
    bool ok = false;
    qint64 aloneKb = 0; // -1: not known
    qint64 pssKb = 0;
    int foreign = 0; // engine processes of other programs seen while sampling
    int processes = 0;
    QString webgl;
    QStringList detail;
    QList<qint64> runsKb; // every run, in order, when there were several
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
            outcome.detail << QString::fromLocal8Bit(line.mid(8));
        } else if (line.startsWith("webgl=")) {
            outcome.webgl = QString::fromLatin1(line.mid(6));
        }
    }
    if (!outcome.ok)
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(configuration.label), errors.constData());
    return outcome;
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
    QList<qint64> runsKb;
    for (const Outcome &outcome : outcomes)
        runsKb << headlineKb(outcome);
    std::sort(outcomes.begin(), outcomes.end(), [](const Outcome &a, const Outcome &b) {
        return headlineKb(a) < headlineKb(b);
    });
    Outcome median = outcomes[outcomes.size() / 2];
    if (runs > 1)
        median.runsKb = runsKb;
    for (const Outcome &outcome : outcomes)
        median.foreign = std::max(median.foreign, outcome.foreign);
    return median;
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

void printDetail(const Configuration &configuration, const Outcome &outcome)
{
    if (qgetenv("TORVELLE_MEMORY_DETAIL") != "1")
        return;
    std::printf("  %s, PSS of each process:\n", qPrintable(configuration.label));
    for (const QString &line : outcome.detail)
        std::printf("    %s kB\n", qPrintable(line));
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

    const int runs = envInt("TORVELLE_MEMORY_RUNS", 1, 1, 50);
    const Configuration app{QStringLiteral("app panes"), QStringLiteral("panes"), {}, {}};
    const Configuration bare{QStringLiteral("bare views"), QStringLiteral("bare"), {}, {}};
    const Outcome appOutcome = measure(app, upper, lower, runs);
    const Outcome bareOutcome = measure(bare, upper, lower, runs);
    if (!appOutcome.ok || !bareOutcome.ok)
        return 1;
    const bool alone = appOutcome.aloneKb >= 0 && bareOutcome.aloneKb >= 0;
    std::printf("memory: app panes %.1f MiB, bare views %.1f MiB (goal < 200 MiB; %s)\n",
                mib(headlineKb(appOutcome)), mib(headlineKb(bareOutcome)),
                alone ? "PSS as if alone: each resident page of the tree counted once"
                      : "PSS as measured: no permission to read page frames");
    std::printf("memory: PSS as measured: app panes %.1f MiB (%d processes), bare views %.1f "
                "MiB (%d processes)\n",
                mib(appOutcome.pssKb), appOutcome.processes, mib(bareOutcome.pssKb),
                bareOutcome.processes);
    if (runs > 1)
        std::printf("memory: medians of %d runs; app panes%s, bare views%s\n", runs,
                    qPrintable(runsText(appOutcome)), qPrintable(runsText(bareOutcome)));
    std::printf("memory: webgl available: app panes %s, bare views %s\n",
                qPrintable(appOutcome.webgl), qPrintable(bareOutcome.webgl));
    printDetail(app, appOutcome);
    printDetail(bare, bareOutcome);
    std::fflush(stdout);
    int foreign = std::max(appOutcome.foreign, bareOutcome.foreign);

    const QString variants = qEnvironmentVariable("TORVELLE_MEMORY_VARIANTS");
    for (const QString &variant : variants.split(u';', Qt::SkipEmptyParts)) {
        Configuration configuration{QStringLiteral("bare views + ") + variant.simplified(),
                                    QStringLiteral("bare"), {}, {}};
        for (const QString &word : variant.split(u' ', Qt::SkipEmptyParts)) {
            if (word.startsWith(QLatin1String("env:")) && word.contains(u'='))
                configuration.environment << word.mid(4);
            else
                configuration.flags << word;
        }
        const Outcome outcome = measure(configuration, upper, lower, runs);
        if (!outcome.ok)
            continue;
        std::printf("memory: %s: %.1f MiB (PSS as measured %.1f MiB, %d processes, webgl %s)%s\n",
                    qPrintable(configuration.label), mib(headlineKb(outcome)), mib(outcome.pssKb),
                    outcome.processes, qPrintable(outcome.webgl), qPrintable(runsText(outcome)));
        printDetail(configuration, outcome);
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
