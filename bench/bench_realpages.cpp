// The whole application on real pages: Debian's prometheus, started by this program on
// 127.0.0.1 with a data folder of its own and a configuration that scrapes only itself, its
// classic web pages in the slots. Reported: memory each minute, loads each slot owed by its
// schedule against the loads that reached the server, how long each slot's page was the one
// shown in its pane, and any socket of the application or of prometheus that reached
// outside loopback (there must be none).
//
// The application runs as a child process of this program, as in bench_soak: app::TForm1
// with the application's engine flags, skin and persistent profile, driven through its
// buttons. Two slots share each pane:
//   slot 1  the graph page, `up` over 15 minutes             every TORVELLE_REALPAGES_INTERVAL s
//   slot 2  the targets page                                 every 7 s
//   slot 5  the graph page, prometheus's HTTP request rate   every TORVELLE_REALPAGES_INTERVAL s
//   slot 6  the runtime and build information page           every 11 s
// Each slot reaches prometheus through a port of its own (countingproxy.h), so the requests
// for its address are its loads; what its page asks besides (scripts, the graph's queries)
// is counted apart. At the end each slot is stopped right after one of its loads, so slot n
// owes exactly one load per whole interval between its Start and its Stop; each due load
// must reach the server within half a second of its ideal time.
//
// On screen: a pane shows a slot's page from the moment a load of its address finished
// until the next load in that pane finished (a load cut short by the next one shows
// nothing new). The pane's address at that moment names the slot by its port. The run
// starts with the page each pane loaded for the first memory sample.
//
// netdata is left out: the dashboard of Debian's netdata (1.37, package netdata-web) asks
// api.github.com for the newest release from the browser (www.googleapis.com on the nightly
// channel) whatever the agent is set to; its registry, cloud and anonymous statistics can
// be switched off, that check cannot.
//
// Environment:
//   TORVELLE_REALPAGES_MINUTES          length of the run (default 3; the goal run is 60)
//   TORVELLE_REALPAGES_INTERVAL         interval of the two graph pages (default 5)
//   TORVELLE_REALPAGES_SETTLE_SECONDS   wait after both panes have loaded, before the first
//                                       memory sample (default 5)
//   TORVELLE_REALPAGES_PROMETHEUS       the prometheus executable (default: from PATH)
#include "benchapp.h"
#include "benchsupport.h"
#include "countingproxy.h"
#include "loopbackwatch.h"
#include "proctree.h"

#include "app/tform1.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

using benchapp::Clock;
using benchapp::fromNs;
using benchapp::mib;
using benchapp::say;
using benchapp::uniqueText;
using benchsupport::envInt;

namespace {

using Millis = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

int paneOfSlot(int slot)
{
    return slot <= 4 ? 1 : 2;
}

// ---- the application (child side) ----

// Which slot's page each pane shows, and for how long.
class ScreenTime
{
public:
    // The pane's address names the slot by its port; 0 for any other.
    explicit ScreenTime(std::map<int, int> slotOfPort) : m_slotOfPort(std::move(slotOfPort)) {}

    // From now on, with what the panes show now.
    void begin(const QUrl &upper, const QUrl &lower)
    {
        m_since = Clock::now();
        m_running = true;
        m_shown[1] = slotOf(upper);
        m_shown[2] = slotOf(lower);
    }
    void loadFinished(int pane, const QUrl &url)
    {
        if (!m_running)
            return;
        account(pane);
        m_shown[pane] = slotOf(url);
    }
    void end()
    {
        if (!m_running)
            return;
        account(1);
        account(2);
        m_running = false;
    }
    // Milliseconds by pane and slot.
    const std::map<std::pair<int, int>, double> &shown() const { return m_ms; }

private:
    int slotOf(const QUrl &url) const
    {
        const auto found = m_slotOfPort.find(url.port());
        return found == m_slotOfPort.end() ? 0 : found->second;
    }
    void account(int pane)
    {
        const Clock::time_point now = Clock::now();
        const auto last = m_lastChange.find(pane);
        m_ms[{pane, m_shown[pane]}] += Millis(now - (last == m_lastChange.end() ? m_since : last->second)).count();
        m_lastChange[pane] = now;
    }

    std::map<int, int> m_slotOfPort;
    std::map<int, int> m_shown; // 0: a page of no slot (blank, an error page)
    std::map<int, Clock::time_point> m_lastChange;
    std::map<std::pair<int, int>, double> m_ms;
    Clock::time_point m_since;
    bool m_running = false;
};

struct SlotPlan
{
    int slot;
    QString address;
    int intervalSeconds;
};

// "slot|address|interval" joined by newlines, the one argument the child is given.
QByteArray encodePlan(const std::vector<SlotPlan> &plan)
{
    QByteArray text;
    for (const SlotPlan &p : plan)
        text += QByteArray::number(p.slot) + '|' + p.address.toUtf8() + '|'
                + QByteArray::number(p.intervalSeconds) + '\n';
    return text;
}

std::vector<SlotPlan> decodePlan(const QByteArray &text)
{
    std::vector<SlotPlan> plan;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() == 3)
            plan.push_back({fields[0].toInt(), QString::fromUtf8(fields[1]), fields[2].toInt()});
    }
    return plan;
}

int runChild(int argc, char *argv[])
{
    const std::unique_ptr<QApplication> application = benchapp::startApplication(argc, argv);
    if (!application)
        return 1;
    const std::vector<SlotPlan> plan = decodePlan(QByteArray(argv[2]));

    benchapp::Window window;
    app::TForm1 &form = window.form();

    std::map<int, int> slotOfPort;
    for (const SlotPlan &p : plan)
        slotOfPort[QUrl(p.address).port()] = p.slot;
    ScreenTime screen(slotOfPort);
    std::array<int, 3> loadsOk{}, loadsFailed{};

    std::map<int, benchapp::SlotRecord> records;
    int stopped = 0;

    const auto finish = [&] {
        for (const auto &[n, r] : records)
            benchapp::sayRecord(n, r);
        for (const auto &[key, ms] : screen.shown())
            say("shown " + QByteArray::number(key.first) + ' ' + QByteArray::number(key.second) + ' '
                + QByteArray::number(ms, 'f', 0));
        for (int pane = 1; pane <= 2; ++pane)
            say("loads " + QByteArray::number(pane) + ' ' + QByteArray::number(loadsOk[pane]) + ' '
                + QByteArray::number(loadsFailed[pane]));
        form.close();
    };

    for (const SlotPlan &p : plan)
        records[p.slot];
    for (auto &[n, r] : records) {
        benchapp::countUntilStopped(window, n, r, [&] {
            if (++stopped == int(records.size()))
                QTimer::singleShot(3s, &form, finish); // the last loads' requests
        });
    }

    const auto start = [&] {
        screen.begin(form.pane(1)->url(), form.pane(2)->url());
        for (int pane = 1; pane <= 2; ++pane) {
            QObject::connect(form.pane(pane), &browser::Pane::loadFinished, &form, [&, pane](bool ok) {
                ++(ok ? loadsOk : loadsFailed)[pane];
                if (ok)
                    screen.loadFinished(pane, form.pane(pane)->url());
            });
        }
        int order = 0;
        for (const SlotPlan &p : plan) {
            const int n = p.slot;
            QTimer::singleShot(125ms * order++, &form, [&, n] { benchapp::startSlot(window, n, records[n]); });
        }
    };

    const benchapp::Commands commands([&](const QByteArray &line) {
        if (line == "go") {
            start();
        } else if (line == "stop") {
            screen.end();
            for (auto &[n, r] : records)
                r.stopping = true;
        } else if (line == "quit") {
            form.close();
        }
    });

    QObject::connect(&form, &app::TForm1::created, &form, [&] {
        for (const SlotPlan &p : plan) {
            form.slotControls(p.slot).address->setText(p.address);
            form.slotControls(p.slot).interval->setText(QString::number(p.intervalSeconds));
        }
        // Each pane shows its first slot's page for the first memory sample.
        std::set<int> panes;
        for (const SlotPlan &p : plan) {
            if (panes.insert(paneOfSlot(p.slot)).second)
                window.button(p.slot)->click();
        }
        benchapp::sayWhenLoaded(form, panes);
    });
    const int minutes = envInt("TORVELLE_REALPAGES_MINUTES", 3, 1, 24 * 60);
    return benchapp::runUntilClosed(window, *application, std::chrono::minutes(minutes + 5));
}

// ---- the benchmark (parent side) ----

// Debian's prometheus on a free loopback port, with its own data folder and a configuration
// that scrapes only itself; stopped when this object goes.
class Prometheus
{
public:
    // Empty when it runs; else why not.
    QString start(const QString &executable, const QString &folder, int scrapeSeconds)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = freePort();
            const QString config = folder + QStringLiteral("/prometheus.yml");
            QSaveFile file(config);
            if (!file.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write %1").arg(config);
            file.write(QStringLiteral("global:\n  scrape_interval: %1s\n"
                                      "scrape_configs:\n  - job_name: prometheus\n"
                                      "    static_configs:\n      - targets: ['127.0.0.1:%2']\n")
                           .arg(scrapeSeconds).arg(m_port).toUtf8());
            if (!file.commit())
                return QStringLiteral("cannot write %1").arg(config);
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            m_process.setStandardOutputFile(folder + QStringLiteral("/prometheus.log"));
            m_process.start(executable, {QStringLiteral("--config.file=") + config,
                                         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port),
                                         QStringLiteral("--storage.tsdb.path=") + folder + QStringLiteral("/data")});
            if (!m_process.waitForStarted(10000))
                return QStringLiteral("%1 does not start").arg(executable);
            // Ready within 30 s, or it lost the port to someone else (then another one).
            for (int i = 0; i < 300 && m_process.state() == QProcess::Running; ++i) {
                if (ready())
                    return {};
                QThread::msleep(100);
            }
            stop();
        }
        return QStringLiteral("prometheus did not become ready");
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    ~Prometheus() { stop(); }

    quint16 port() const { return m_port; }
    int pid() const { return int(m_process.processId()); }

private:
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    bool ready() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(1000))
            return false;
        socket.write("GET /-/ready HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(2000))
            answer += socket.readAll();
        return answer.startsWith("HTTP/1.0 200") || answer.startsWith("HTTP/1.1 200");
    }

    QProcess m_process;
    quint16 m_port = 0;
};

// "torvelle 35.1, WebKitWebProces 27.4, ...": PSS by process, those of 1 MiB or more, by
// the name the process gives itself (the engines' helpers name no --type on WebKitGTK).
QByteArray perProcess(const std::vector<proctree::ProcessMemory> &tree)
{
    QByteArray text;
    for (const proctree::ProcessMemory &process : tree) {
        if (process.pssKb < 1024)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(process.pid));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : "?";
        text += (text.isEmpty() ? "" : ", ") + name + ' ' + QByteArray::number(mib(process.pssKb), 'f', 1);
    }
    return text;
}

std::vector<int> pidsOf(const std::vector<proctree::ProcessMemory> &tree)
{
    std::vector<int> pids;
    for (const proctree::ProcessMemory &process : tree)
        pids.push_back(process.pid);
    return pids;
}

int runParent()
{
    const int minutes = envInt("TORVELLE_REALPAGES_MINUTES", 3, 1, 24 * 60);
    const int graphInterval = envInt("TORVELLE_REALPAGES_INTERVAL", 5, 1, 3600);
    const int settleSeconds = envInt("TORVELLE_REALPAGES_SETTLE_SECONDS", 5, 0, 600);
    std::printf("netdata: left out; the dashboard of Debian's netdata asks api.github.com for its "
                "newest release from the browser, and no setting of the agent stops that\n");
    const QByteArray chosen = qgetenv("TORVELLE_REALPAGES_PROMETHEUS");
    const QString executable = chosen.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("prometheus"))
                                                : QString::fromLocal8Bit(chosen);
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
        std::printf("prometheus is not installed (apt install prometheus): skipped\n");
        return 0;
    }

    QTemporaryDir folder;
    Prometheus prometheus;
    const QString refusal = prometheus.start(executable, folder.path(), 5);
    if (!refusal.isEmpty()) {
        // Its log goes with the folder: its last lines say why.
        QFile log(folder.filePath(QStringLiteral("prometheus.log")));
        const QList<QByteArray> lines = log.open(QIODevice::ReadOnly) ? log.readAll().trimmed().split('\n')
                                                                       : QList<QByteArray>();
        std::fprintf(stderr, "%s\n", qPrintable(refusal));
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 5); i < lines.size(); ++i)
            std::fprintf(stderr, "  %s\n", lines[i].constData());
        return 1;
    }
    countingproxy::Proxy proxy(prometheus.port());
    const QString range = QStringLiteral("&g0.tab=0&g0.stacked=0&g0.range_input=15m");
    // Addresses are paths here; each gets its slot's port below.
    std::vector<SlotPlan> plan{
        {1, QStringLiteral("/classic/graph?g0.expr=up") + range, graphInterval},
        {2, QStringLiteral("/classic/targets"), 7},
        {5, QStringLiteral("/classic/graph?g0.expr=rate(prometheus_http_requests_total%5B1m%5D)") + range,
         graphInterval},
        {6, QStringLiteral("/classic/status"), 11},
    };
    for (SlotPlan &p : plan) {
        const quint16 port = proxy.listen(p.slot);
        if (port == 0) {
            std::fprintf(stderr, "could not listen on 127.0.0.1\n");
            return 1;
        }
        p.address = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(p.address);
    }

    std::printf("realpages: prometheus %s on 127.0.0.1, scraping itself every 5 s; %d min; each "
                "slot through a port of its own:\n",
                qPrintable(QFileInfo(executable).absoluteFilePath()), minutes);
    for (const SlotPlan &p : plan)
        std::printf("  slot %d (%s pane) every %d s: %s\n", p.slot,
                    paneOfSlot(p.slot) == 1 ? "upper" : "lower", p.intervalSeconds,
                    qPrintable(p.address));
    std::fflush(stdout);

    std::map<int, benchapp::SlotResult> slots;
    int started = 0;
    std::vector<qint64> minuteUniqueKb, minutePssKb;
    std::map<std::pair<int, int>, double> shownMs;
    std::map<int, std::pair<int, int>> paneLoads; // ok, failed
    std::set<QString> outside;
    std::map<QByteArray, int> logLines;
    bool closed = false;
    std::function<void(const QByteArray &)> handle;
    // Every line the application wrote to stderr, by its start.
    benchapp::Child run([&](const QByteArray &line) { handle(line); },
                        [&](const QByteArray &line) { ++logLines[line.left(70)]; });
    QProcess &child = run.process;

    const auto watched = [&] {
        std::vector<int> pids = pidsOf(proctree::processTree(int(child.processId())));
        const std::vector<int> server = pidsOf(proctree::processTree(prometheus.pid()));
        pids.insert(pids.end(), server.begin(), server.end());
        return pids;
    };
    QTimer connections;
    connections.setInterval(2s);
    QObject::connect(&connections, &QTimer::timeout, &connections, [&] {
        for (const QString &socket : loopbackwatch::outsideLoopback(watched())) {
            if (outside.insert(socket).second)
                std::printf("  OUTSIDE LOOPBACK: %s\n", qPrintable(socket));
        }
    });
    QTimer sampler;
    sampler.setInterval(std::chrono::minutes(1));
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        const auto tree = proctree::processTree(int(child.processId()));
        minuteUniqueKb.push_back(proctree::uniqueResidentKb(tree));
        minutePssKb.push_back(proctree::totalPssKb(tree));
        const auto server = proctree::processTree(prometheus.pid());
        std::printf("  minute %zu: %s, PSS as measured %.1f MiB (%zu processes: %s); prometheus "
                    "PSS %.1f MiB; %lld requests so far\n",
                    minutePssKb.size(), qPrintable(uniqueText(minuteUniqueKb.back())),
                    mib(minutePssKb.back()), tree.size(), perProcess(tree).constData(),
                    mib(proctree::totalPssKb(server)), static_cast<long long>(proxy.arrivals().size()));
        std::fflush(stdout);
        if (int(minutePssKb.size()) == minutes) {
            sampler.stop();
            child.write("stop\n");
        }
    });

    handle = [&](const QByteArray &line) {
        const QList<QByteArray> words = line.split(' ');
        if (line == "loaded") {
            QTimer::singleShot(std::chrono::seconds(settleSeconds), &child, [&] {
                const auto tree = proctree::processTree(int(child.processId()));
                std::printf("memory: whole application, both panes loaded: %s; PSS as measured "
                            "%.1f MiB, %zu processes: %s\n",
                            qPrintable(uniqueText(proctree::uniqueResidentKb(tree))),
                            mib(proctree::totalPssKb(tree)), tree.size(), perProcess(tree).constData());
                std::fflush(stdout);
                child.write("go\n");
            });
        } else if (words.value(0) == "start" && words.size() == 3) {
            slots[words[1].toInt()].start = fromNs(words[2].toLongLong());
            if (++started == 1)
                sampler.start();
        } else if (words.value(0) == "slot" && words.size() == 5) {
            slots[words[1].toInt()] = benchapp::slotResult(words);
        } else if (words.value(0) == "shown" && words.size() == 4) {
            shownMs[{words[1].toInt(), words[2].toInt()}] = words[3].toDouble();
        } else if (words.value(0) == "loads" && words.size() == 4) {
            paneLoads[words[1].toInt()] = {words[2].toInt(), words[3].toInt()};
        } else if (line == "closed") {
            closed = true;
        }
    };
    QObject::connect(&child, &QProcess::started, &connections, [&] { connections.start(); });
    // Everything is over well within the bound (a slot at 11 s may take that long to stop),
    // or something hangs.
    if (!run.start({QString::fromUtf8(encodePlan(plan))}, std::chrono::minutes(minutes + 3)))
        return 1;
    QCoreApplication::exec();
    connections.stop();
    prometheus.stop();
    if (run.failed || !closed || started != int(plan.size())) {
        std::fprintf(stderr, "the application did not run to its end (started %d slots)\n", started);
        return 1;
    }

    // ---- loads ----
    const QList<countingproxy::Arrival> arrivals = proxy.arrivals();
    benchapp::Count total;
    for (const SlotPlan &p : plan) {
        const benchapp::SlotResult &s = slots[p.slot];
        const QUrl address(p.address);
        const QByteArray own = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        QList<Clock::time_point> loads;
        int files = 0, revalidated = 0, queries = 0, others = 0;
        for (const countingproxy::Arrival &a : arrivals) {
            // The slot's run: from its Start to the last load's request after its Stop.
            if (a.slot != p.slot || a.at < s.start || a.at > s.stop + 3s)
                continue;
            if (a.method == "GET" && QUrl::fromPercentEncoding(a.target) == QUrl::fromPercentEncoding(own)) {
                loads.append(a.at);
            } else if (a.target.startsWith("/classic/static/")) {
                ++files;
                revalidated += a.conditional;
            } else if (a.target.startsWith("/api/")) {
                ++queries;
            } else {
                ++others;
            }
        }
        const benchapp::Count c = benchapp::countLoads(s, p.intervalSeconds, loads);
        std::printf("  slot %d: %d loads owed, %d asked by the slot, %d arrived: missed %d, doubled "
                    "%d, stray %d; latest %.1f ms after its time; besides, its pages asked for %d "
                    "static files (%d of them revalidating a copy), %d API queries, %d others\n",
                    p.slot, c.owed, s.ticks, c.received, c.missed, c.doubled, c.stray,
                    c.worstLateMs, files, revalidated, queries, others);
        total += c;
    }
    std::printf("realpages loads: %d owed, %d arrived; missed %d, doubled %d, stray %d; latest "
                "%.1f ms after its time: %s\n",
                total.owed, total.received, total.missed, total.doubled, total.stray, total.worstLateMs,
                total.missed == 0 && total.doubled == 0 && total.stray == 0 && total.received == total.owed
                    ? "every load arrived"
                    : "NOT EXACT");

    // ---- on screen ----
    for (int pane = 1; pane <= 2; ++pane) {
        double total = 0;
        for (const auto &[key, ms] : shownMs)
            total += key.first == pane ? ms : 0;
        if (total <= 0)
            continue;
        QByteArray parts;
        for (const auto &[key, ms] : shownMs) {
            if (key.first != pane)
                continue;
            const QByteArray what = key.second > 0 ? "slot " + QByteArray::number(key.second)
                                                   : QByteArray("no slot's page");
            parts += (parts.isEmpty() ? "" : ", ") + what + ' '
                     + QByteArray::number(100.0 * ms / total, 'f', 1) + "% ("
                     + QByteArray::number(ms / 1000.0, 'f', 0) + " s)";
        }
        std::printf("realpages on screen, %s pane, %.0f s: %s; loads finished %d, failed or cut "
                    "short %d\n",
                    pane == 1 ? "upper" : "lower", total / 1000.0, parts.constData(),
                    paneLoads[pane].first, paneLoads[pane].second);
    }

    // ---- memory ----
    if (!minutePssKb.empty()) {
        const bool unique = minuteUniqueKb.front() >= 0;
        const std::vector<qint64> &series = unique ? minuteUniqueKb : minutePssKb;
        QByteArray list;
        for (qint64 kb : series)
            list += (list.isEmpty() ? "" : ", ") + QByteArray::number(mib(kb), 'f', 1);
        const double growth = series.size() > 1
            ? 100.0 * double(series.back() - series.front()) / double(series.front()) : 0.0;
        std::printf("realpages memory (%s) at minutes 1..%zu: %s MiB; growth after minute 1 %+.1f%%\n",
                    unique ? "each resident page once" : "PSS", series.size(), list.constData(), growth);
    }

    // ---- outside the machine, and what the application said ----
    std::printf("realpages sockets outside loopback (application and prometheus, every 2 s): %s\n",
                outside.empty() ? "none" : qPrintable(QStringLiteral("%1 seen, above").arg(outside.size())));
    const QByteArray lines = benchapp::logLinesText(logLines);
    std::printf("realpages stderr lines of the application:%s\n", lines.isEmpty() ? " none" : lines.constData());
    return outside.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    return runParent();
}
