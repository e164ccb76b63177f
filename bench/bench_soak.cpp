// The whole application as it is left running: its memory with both panes loaded, then all
// eight slots at interval 1 for minutes, counting at the server every load of every slot,
// sampling memory each minute and timing how fast the window handles input meanwhile.
//
// The application runs as a child process of this program (the program runs itself with
// --child): app::TForm1 with the application's engine flags, skin and persistent profile,
// driven through its buttons. This process holds the local server, so the server's request
// log never counts in the application's memory. Slots 1-4 load 127.0.0.1/slot1..4 into the
// upper pane, slots 5-8 localhost/slot5..8 into the lower one: two sites, as two
// dashboards would be.
//
// Memory: both panes loaded by their Refresh buttons, a few seconds to settle, then the
// median of three samples of the application and all its helper processes: each resident
// page counted once (PSS as if the tree ran alone, see proctree.h; it does not move when
// other programs using the engine start or stop during a long run), and PSS as measured.
//
// Soak: the Start buttons are pressed one after another, TORVELLE_SOAK_STAGGER_MS apart, as
// a user would. At the end each slot is stopped right after one of its own loads, so no
// load is in flight or half-counted: slot n owes exactly one load per whole second between
// its Start and its Stop. Each of those seconds must see exactly one request for the
// slot's path at the server, within half a second of its ideal time (Start + k s).
// Every TORVELLE_SOAK_PROBE_MS a thread of the application posts a key press (Home or End)
// to an address field, as the window system queues input; the time until the field gets it
// and whether the cursor moved are recorded.
//
// Unruly pages (TORVELLE_SOAK_PAGES=unruly, the default): some slots load pages that
// misbehave, on a schedule this program controls. Slot 2 alerts, confirms and prompts at
// every load; slot 3 is behind Basic authentication (the login in its address); slot 4's
// page hangs its renderer now and then (the server answers one request with a script that
// never returns); slot 6 has a leave-this-page guard that the application is clicked into
// every 10 s; and now and then this program kills the lower pane's renderer. Reported
// besides: loads per slot (slot 3 counts its logged-in requests; at most two requests per
// load), each recovery's time from the hang or kill to the next page rendered in that
// pane, windows other than the main window (none), the log lines the application wrote,
// CPU time of the whole tree per load, and memory growth after the first ten minutes.
// TORVELLE_SOAK_PAGES=friendly runs ordinary pages only.
//
// Environment:
//   TORVELLE_SOAK_MINUTES          soak length (default 3; a day of eight slots at 12 s is
//                                  120 at interval 1; 0 measures the memory only)
//   TORVELLE_SOAK_PAGES            unruly (default) or friendly
//   TORVELLE_SOAK_HANG_EVERY_S     unruly: seconds between two hangs (default 300; the first
//                                  comes 40 s into the soak)
//   TORVELLE_SOAK_CRASH_EVERY_S    unruly: seconds between two renderer kills (default 420;
//                                  the first comes 110 s into the soak)
//   TORVELLE_SOAK_STAGGER_MS       time between two Start presses (default 125; 0 starts
//                                  all eight at once, so the slots of a pane load together)
//   TORVELLE_SOAK_PROBE_MS         time between two input probes (default 2000)
//   TORVELLE_SOAK_SETTLE_SECONDS   wait after both panes have loaded, before the memory
//                                  sample (default 5)
#include "benchapp.h"
#include "benchsupport.h"
#include "httpserver.h"
#include "proctree.h"
#include "testpages.h"
#include "webprocesses.h"

#include "app/tform1.h"
#include "browser/pane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QLineEdit>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <vector>

using benchapp::Clock;
using benchapp::fromNs;
using benchapp::mib;
using benchapp::say;
using benchapp::toNs;
using benchapp::uniqueText;
using proctree::cpuMsOf;
using benchsupport::envInt;
using benchsupport::median;

namespace {

using Millis = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr int slotCount = 8;

QString slotPath(int slot)
{
    return QStringLiteral("/slot%1").arg(slot);
}

// ---- the application (child side) ----

// Posts a key press and release to the field from a thread of its own, so a busy GUI
// thread shows as a late delivery.
class Prober : public QObject
{
public:
    Prober(QLineEdit *field, std::chrono::milliseconds every) : m_field(field)
    {
        m_timer = new QTimer(this);
        m_timer->setInterval(every);
        connect(m_timer, &QTimer::timeout, this, [this] {
            const Qt::Key key = m_posted % 2 == 0 ? Qt::Key_End : Qt::Key_Home;
            ++m_posted;
            postedAtNs.store(toNs(Clock::now()));
            QCoreApplication::postEvent(m_field, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
            QCoreApplication::postEvent(m_field, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
            posted.store(m_posted);
        });
    }
    // Both run on the prober's thread.
    void start() { m_timer->start(); }
    void stop() { m_timer->stop(); }

    std::atomic<qint64> postedAtNs{0};
    std::atomic<int> posted{0};

private:
    QLineEdit *m_field;
    QTimer *m_timer;
    int m_posted = 0;
};

// Sees the probe's keys arrive at the field and checks that the field acted on them.
class ProbeWatch : public QObject
{
public:
    ProbeWatch(QLineEdit *field, const Prober *prober) : m_field(field), m_prober(prober)
    {
        field->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_field)
            return false;
        if (event->type() == QEvent::KeyPress) {
            const auto key = static_cast<QKeyEvent *>(event)->key();
            latenciesMs.push_back(Millis(Clock::now() - fromNs(m_prober->postedAtNs.load())).count());
            m_expectedCursor = key == Qt::Key_Home ? 0 : int(m_field->text().size());
        } else if (event->type() == QEvent::KeyRelease) {
            handled += m_field->cursorPosition() == m_expectedCursor;
        }
        return false;
    }

    std::vector<double> latenciesMs;
    int handled = 0;

private:
    QLineEdit *m_field;
    const Prober *m_prober;
    int m_expectedCursor = -1;
};

// Longest time between two beats of a timer on the GUI thread.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        auto *timer = new QTimer(this);
        timer->setInterval(100ms);
        connect(timer, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            longestGapMs = std::max(longestGapMs, Millis(now - m_last).count());
            m_last = now;
        });
        m_last = Clock::now();
        timer->start();
    }
    double longestGapMs = 0;

private:
    Clock::time_point m_last;
};

int runChild(int argc, char *argv[])
{
    const std::unique_ptr<QApplication> application = benchapp::startApplication(argc, argv);
    if (!application)
        return 1;
    const QString upperBase = QString::fromLocal8Bit(argv[2]);
    const QString lowerBase = QString::fromLocal8Bit(argv[3]);
    const std::chrono::milliseconds stagger(envInt("TORVELLE_SOAK_STAGGER_MS", 125, 0, 10000));
    const std::chrono::milliseconds probeEvery(envInt("TORVELLE_SOAK_PROBE_MS", 2000, 100, 600000));

    const bool unruly = qgetenv("TORVELLE_SOAK_PAGES") != "friendly";
    // The application's own timing and persistent profile.
    benchapp::Window window;
    app::TForm1 &form = window.form();

    std::array<benchapp::SlotRecord, slotCount> records{};
    QThread proberThread;
    Prober prober(form.slotControls(1).address, probeEvery);
    prober.moveToThread(&proberThread);
    ProbeWatch watch(form.slotControls(1).address, &prober);
    std::unique_ptr<Heartbeat> heartbeat;
    int stopped = 0;
    // Windows besides the main one, at most, sampled twice a second: none may ever appear.
    int mostOtherWindows = 0;
    QTimer windowWatch;
    windowWatch.setInterval(500ms);
    QObject::connect(&windowWatch, &QTimer::timeout, &form, [&] {
        int others = 0;
        for (const QWidget *w : QApplication::topLevelWidgets())
            others += w != &form && w->isVisible();
        mostOtherWindows = std::max(mostOtherWindows, others);
    });
    // The leave-this-page guard only asks once someone has used the page: click into it right
    // after it is shown, every 10 s, so the next load of the pane meets the guard.
    QElapsedTimer sinceGuardClick;
    const auto clickIntoGuard = [&] {
        if (!unruly || form.pane(2)->url().path() != slotPath(6)
            || (sinceGuardClick.isValid() && sinceGuardClick.elapsed() < 10000))
            return;
        sinceGuardClick.start();
        QWidget *view = form.pane(2)->focusProxy() ? form.pane(2)->focusProxy() : form.pane(2);
        QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
    };
    const auto stopProber = [&] {
        if (!proberThread.isRunning())
            return;
        QMetaObject::invokeMethod(&prober, [&prober] { prober.stop(); }, Qt::BlockingQueuedConnection);
        proberThread.quit();
        proberThread.wait();
    };

    const auto finish = [&] {
        for (int n = 1; n <= slotCount; ++n)
            benchapp::sayRecord(n, records[n - 1]);
        say("probe " + QByteArray::number(prober.posted.load()) + ' '
            + QByteArray::number(watch.handled) + ' '
            + QByteArray::number(watch.latenciesMs.empty() ? 0.0
                                 : *std::max_element(watch.latenciesMs.begin(), watch.latenciesMs.end()), 'f', 1)
            + ' ' + QByteArray::number(median(watch.latenciesMs), 'f', 1));
        say("heartbeat " + QByteArray::number(heartbeat ? heartbeat->longestGapMs : 0.0, 'f', 1));
        say("windows " + QByteArray::number(mostOtherWindows));
        form.close(); // the real close: fade-out, settings written
    };

    for (int n = 1; n <= slotCount; ++n) {
        benchapp::countUntilStopped(window, n, records[n - 1], [&] {
            if (++stopped == slotCount) {
                stopProber();
                // The last loads reach the server within milliseconds; give them ample time.
                QTimer::singleShot(3s, &form, finish);
            }
        });
    }

    const auto startSoak = [&] {
        heartbeat = std::make_unique<Heartbeat>();
        windowWatch.start();
        for (int pane = 1; pane <= 2; ++pane) {
            QObject::connect(form.pane(pane), &browser::Pane::loadFinished, &form, [&, pane](bool ok) {
                if (!ok)
                    return;
                say("rendered " + QByteArray::number(pane) + ' ' + QByteArray::number(toNs(Clock::now())));
                if (pane == 2)
                    clickIntoGuard();
            });
        }
        proberThread.start();
        QMetaObject::invokeMethod(&prober, [&prober] { prober.start(); });
        for (int n = 1; n <= slotCount; ++n) {
            QTimer::singleShot(stagger * (n - 1), &form, [&, n] { benchapp::startSlot(window, n, records[n - 1]); });
        }
    };

    const benchapp::Commands commands([&](const QByteArray &line) {
        if (line == "go") {
            startSoak();
        } else if (line == "stop") {
            for (benchapp::SlotRecord &r : records)
                r.stopping = true;
        } else if (line == "quit") {
            form.close();
        } else if (line.startsWith("renderer ")) {
            const int pane = line.mid(9).toInt();
            say("renderer " + QByteArray::number(pane) + ' '
                + QByteArray::number(testsupport::rendererOf(*form.pane(pane)->view())));
        }
    });

    QObject::connect(&form, &app::TForm1::created, &form, [&] {
        for (int n = 1; n <= slotCount; ++n) {
            QString base = n <= 4 ? upperBase : lowerBase;
            if (unruly && n == 3) // the login goes in the address, as a user would put it
                base.replace(QLatin1String("http://"), QLatin1String("http://soak:secret@"));
            form.slotControls(n).address->setText(base + slotPath(n));
            form.slotControls(n).interval->setText(QStringLiteral("1"));
        }
        benchapp::sayWhenLoaded(form, {1, 2});
        window.button(1)->click();
        window.button(5)->click();
    });
    const int minutes = envInt("TORVELLE_SOAK_MINUTES", 3, 0, 24 * 60);
    const int result = benchapp::runUntilClosed(window, *application, std::chrono::minutes(minutes + 5));
    stopProber();
    return result;
}

// ---- the benchmark (parent side) ----

// The most CPU time seen for each process of the tree, so processes that end (killed
// renderers) still count with what they had used when last seen.
struct CpuTally
{
    std::map<int, double> msByPid;
    void sample(const std::vector<proctree::ProcessMemory> &tree)
    {
        for (const proctree::ProcessMemory &process : tree) {
            const double ms = cpuMsOf(process.pid);
            if (ms >= 0)
                msByPid[process.pid] = std::max(msByPid[process.pid], ms);
        }
    }
    double totalMs() const
    {
        double total = 0;
        for (const auto &[pid, ms] : msByPid)
            total += ms;
        return total;
    }
};

int runParent()
{
    const int minutes = envInt("TORVELLE_SOAK_MINUTES", 3, 0, 24 * 60);
    const bool unruly = qgetenv("TORVELLE_SOAK_PAGES") != "friendly";
    const int hangEverySeconds = envInt("TORVELLE_SOAK_HANG_EVERY_S", 300, 10, 24 * 3600);
    const int crashEverySeconds = envInt("TORVELLE_SOAK_CRASH_EVERY_S", 420, 10, 24 * 3600);
    const int settleSeconds = envInt("TORVELLE_SOAK_SETTLE_SECONDS", 5, 0, 600);
    const int stagger = envInt("TORVELLE_SOAK_STAGGER_MS", 125, 0, 10000);
    const int probeMs = envInt("TORVELLE_SOAK_PROBE_MS", 2000, 100, 600000);

    httptest::HttpServer server;
    if (!server.isListening()) {
        std::fprintf(stderr, "could not listen on 127.0.0.1\n");
        return 1;
    }
    for (int n = 1; n <= slotCount; ++n)
        server.serveHtml(slotPath(n), testpages::ordinary(QStringLiteral("slot %1").arg(n)));
    const QByteArray hangingPage = testpages::withBody(
        QStringLiteral("hangs"), "<p>busy for good</p><script>while (true) {}</script>");
    if (unruly) {
        server.serveHtml(slotPath(2), testpages::withBody(QStringLiteral("slot 2"), R"(
<p>asks at every load</p>
<script>alert('hello'); confirm('sure?'); prompt('your name?');</script>)"));
        server.requireLogin(slotPath(3), "soak", "soak", "secret");
        server.serveHtml(slotPath(3), testpages::ordinary(QStringLiteral("slot 3")));
        server.serveHtml(slotPath(6), testpages::withBody(QStringLiteral("slot 6"), R"(
<div style="width:100%;height:100vh;background:#efe">unsaved changes</div>
<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });</script>)"));
    }
    const QString upperBase = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    const QString lowerBase = QStringLiteral("http://localhost:%1").arg(server.port());

    std::printf("soak: 8 slots at interval 1 for %d min, Start pressed %d ms apart; upper pane "
                "127.0.0.1, lower pane localhost; input probe every %d ms; %s\n",
                minutes, stagger, probeMs,
                unruly ? qPrintable(QStringLiteral(
                                 "unruly pages: slot 2 dialogs, slot 3 login, slot 4 hangs every "
                                 "%1 s, slot 6 leave guard, lower renderer killed every %2 s")
                                 .arg(hangEverySeconds).arg(crashEverySeconds))
                       : "friendly pages");
    std::fflush(stdout);

    std::array<benchapp::SlotResult, slotCount> slots{};
    int started = 0;
    Clock::time_point soakStart;
    std::vector<qint64> minuteUniqueKb;
    std::vector<qint64> minutePssKb;
    int probesPosted = 0, probesHandled = 0;
    double probeWorstMs = 0, probeMedianMs = 0, longestGapMs = 0;
    bool closed = false;
    int otherWindows = -1;
    CpuTally cpu;
    // What the application wrote to the log, by the start of each line.
    std::map<QByteArray, int> logLines;
    std::function<void(const QByteArray &)> handle;
    benchapp::Child run([&](const QByteArray &line) { handle(line); }, [&](const QByteArray &line) {
        if (line.startsWith("torvelle: "))
            ++logLines[line.left(60)];
    });
    QProcess &child = run.process;
    // Recoveries: when a hang or kill happened, and when its pane next showed a page.
    struct Fault
    {
        const char *what;
        int pane;
        Clock::time_point at;
        std::optional<Clock::time_point> rendered;
    };
    std::vector<Fault> faults;
    bool hangArmed = false;
    QObject::connect(&server, &httptest::HttpServer::requestReceived, &server,
                     [&](const QString &path) {
        if (!hangArmed || path != slotPath(4))
            return;
        // That request got the hanging page; the next ones get the ordinary one again.
        hangArmed = false;
        server.serveHtml(slotPath(4), testpages::ordinary(QStringLiteral("slot 4")));
        faults.push_back({"hang", 1, server.arrivals(slotPath(4)).last(), std::nullopt});
    });
    QTimer hangs;
    hangs.setInterval(std::chrono::seconds(hangEverySeconds));
    const auto hang = [&] {
        httptest::Response hanging;
        hanging.body = hangingPage;
        server.serve(slotPath(4), hanging);
        hangArmed = true;
    };
    QObject::connect(&hangs, &QTimer::timeout, &hangs, hang);
    QTimer crashes;
    crashes.setInterval(std::chrono::seconds(crashEverySeconds));
    QObject::connect(&crashes, &QTimer::timeout, &crashes, [&] { child.write("renderer 2\n"); });
    QTimer sampler;
    sampler.setInterval(std::chrono::minutes(1));
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        const auto tree = proctree::processTree(int(child.processId()));
        cpu.sample(tree);
        minuteUniqueKb.push_back(proctree::uniqueResidentKb(tree));
        minutePssKb.push_back(proctree::totalPssKb(tree));
        std::printf("  minute %zu: %s, PSS as measured %.1f MiB (%zu processes), %d loads so far\n",
                    minutePssKb.size(), qPrintable(uniqueText(minuteUniqueKb.back())),
                    mib(minutePssKb.back()), tree.size(), server.totalRequestCount());
        std::fflush(stdout);
        if (int(minutePssKb.size()) == minutes) {
            sampler.stop();
            child.write("stop\n");
        }
    });

    handle = [&](const QByteArray &line) {
        const QList<QByteArray> words = line.split(' ');
        if (line == "loaded") {
            // Settle, then three samples a second apart; the median evens out a collection
            // caught midway.
            QTimer::singleShot(std::chrono::seconds(settleSeconds), &child, [&] {
                struct Sample
                {
                    std::vector<proctree::ProcessMemory> tree;
                    qint64 uniqueKb;
                };
                std::vector<Sample> samples;
                for (int i = 0; i < 3; ++i) {
                    if (i > 0)
                        QThread::sleep(1);
                    auto tree = proctree::processTree(int(child.processId()));
                    const qint64 unique = proctree::uniqueResidentKb(tree);
                    samples.push_back({std::move(tree), unique});
                }
                std::sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) {
                    return a.uniqueKb != b.uniqueKb ? a.uniqueKb < b.uniqueKb
                                                    : proctree::totalPssKb(a.tree) < proctree::totalPssKb(b.tree);
                });
                const Sample &median = samples[1];
                QByteArray detail;
                for (const proctree::ProcessMemory &process : median.tree) {
                    detail += (detail.isEmpty() ? "" : ", ") + process.kind.toUtf8() + ' '
                              + QByteArray::number(mib(process.pssKb), 'f', 1);
                }
                std::printf("memory: whole application, both panes loaded: %s (goal < 200 MiB); "
                            "PSS as measured %.1f MiB: %s; %d engine processes of other programs "
                            "running\n",
                            qPrintable(uniqueText(median.uniqueKb)),
                            mib(proctree::totalPssKb(median.tree)), detail.constData(),
                            proctree::foreignEngineProcesses(median.tree));
                std::fflush(stdout);
                if (minutes == 0) {
                    child.write("quit\n");
                    return;
                }
                server.clearRequests();
                child.write("go\n");
            });
        } else if (words.value(0) == "start" && words.size() == 3) {
            const int n = words[1].toInt();
            slots[size_t(n - 1)].start = fromNs(words[2].toLongLong());
            if (++started == 1) {
                soakStart = slots[0].start;
                sampler.start();
                cpu.sample(proctree::processTree(int(child.processId())));
                if (unruly) {
                    QTimer::singleShot(40s, &hangs, [&] { hang(); hangs.start(); });
                    QTimer::singleShot(110s, &crashes, [&] {
                        child.write("renderer 2\n");
                        crashes.start();
                    });
                }
            }
        } else if (words.value(0) == "slot" && words.size() == 5) {
            slots[size_t(words[1].toInt() - 1)] = benchapp::slotResult(words);
        } else if (words.value(0) == "probe" && words.size() == 5) {
            probesPosted = words[1].toInt();
            probesHandled = words[2].toInt();
            probeWorstMs = words[3].toDouble();
            probeMedianMs = words[4].toDouble();
        } else if (words.value(0) == "heartbeat" && words.size() == 2) {
            longestGapMs = words[1].toDouble();
        } else if (words.value(0) == "windows" && words.size() == 2) {
            otherWindows = words[1].toInt();
        } else if (words.value(0) == "renderer" && words.size() == 3) {
            const int pid = words[2].toInt();
            if (pid > 0 && sampler.isActive()) {
                ::kill(pid, SIGKILL);
                faults.push_back({"kill", words[1].toInt(), Clock::now(), std::nullopt});
            }
        } else if (words.value(0) == "rendered" && words.size() == 3) {
            const int pane = words[1].toInt();
            const Clock::time_point at = fromNs(words[2].toLongLong());
            for (Fault &fault : faults) {
                if (fault.pane == pane && !fault.rendered && at > fault.at)
                    fault.rendered = at;
            }
        } else if (line == "closed") {
            closed = true;
        }
    };
    // Everything is over well within the bound, or something hangs.
    if (!run.start({upperBase, lowerBase}, std::chrono::minutes(minutes + 3)))
        return 1;
    QCoreApplication::exec();
    if (minutes == 0 && !run.failed && closed)
        return 0;
    if (run.failed || !closed || started != slotCount) {
        std::fprintf(stderr, "the application did not run to its end (started %d slots)\n", started);
        return 1;
    }

    // ---- loads ----
    benchapp::Count total;
    int tickMismatch = 0;
    const QList<httptest::Request> requests = server.requests();
    for (int n = 1; n <= slotCount; ++n) {
        const benchapp::SlotResult &s = slots[size_t(n - 1)];
        QList<Clock::time_point> arrivals = server.arrivals(slotPath(n));
        if (unruly && n == 3) {
            // Each load asks without the login first, then with it: count the loads.
            arrivals.clear();
            for (const httptest::Request &request : requests) {
                if (request.path == slotPath(3) && !httptest::basicLogin(request).isEmpty())
                    arrivals.append(request.arrival);
            }
            std::printf("  slot 3: %d requests for %lld logged-in loads (at most 2 per load)\n",
                        server.requestCount(slotPath(3)), static_cast<long long>(arrivals.size()));
        }
        const benchapp::Count c = benchapp::countLoads(s, 1, arrivals);
        // Where the misses fall, to set against the hang and the kill.
        QByteArray missedAt;
        for (const double second : c.missedAt)
            missedAt += (missedAt.isEmpty() ? " (at " : ", ") + QByteArray::number(second, 'f', 0);
        if (!missedAt.isEmpty())
            missedAt += " s)";
        std::printf("  slot %d: %d s between Start and Stop, %d loads asked, %d requests at the "
                    "server: missed %d%s, doubled %d, stray %d; latest %.1f ms after its second\n",
                    n, c.owed, s.ticks, c.received, c.missed, missedAt.constData(), c.doubled,
                    c.stray, c.worstLateMs);
        total += c;
        tickMismatch += s.ticks != c.owed;
    }
    const bool exact = total.missed == 0 && total.doubled == 0 && total.stray == 0 && tickMismatch == 0
                       && total.received == total.owed;
    std::printf("soak loads: %d owed, %d arrived; missed %d, doubled %d, stray %d; slots whose "
                "load count differs from their seconds: %d; latest arrival %.1f ms after its "
                "second: %s\n",
                total.owed, total.received, total.missed, total.doubled, total.stray, tickMismatch,
                total.worstLateMs,
                exact ? "exactly one load per slot per second" : "NOT EXACT");

    // ---- unruly pages ----
    if (unruly) {
        for (const Fault &fault : faults) {
            const double after = Millis(fault.at - soakStart).count() / 1000.0;
            if (fault.rendered)
                std::printf("  %s in the %s pane at %.0f s: a page rendered again %.1f s later\n",
                            fault.what, fault.pane == 1 ? "upper" : "lower", after,
                            Millis(*fault.rendered - fault.at).count() / 1000.0);
            else
                std::printf("  %s in the %s pane at %.0f s: NO page rendered after it\n",
                            fault.what, fault.pane == 1 ? "upper" : "lower", after);
        }
        double worstHang = 0, worstKill = 0;
        int unrecovered = 0;
        for (const Fault &fault : faults) {
            if (!fault.rendered) {
                ++unrecovered;
                continue;
            }
            double &worst = qstrcmp(fault.what, "hang") == 0 ? worstHang : worstKill;
            worst = std::max(worst, Millis(*fault.rendered - fault.at).count() / 1000.0);
        }
        std::printf("soak recoveries: %zu faults, %d without a page after them; longest from hang "
                    "to page %.1f s (goal 15 s), from kill to page %.1f s\n",
                    faults.size(), unrecovered, worstHang, worstKill);
        std::printf("soak windows besides the main one, at most: %d (goal 0)\n", otherWindows);
        const QByteArray lines = benchapp::logLinesText(logLines);
        std::printf("soak log lines of the application:%s\n",
                    lines.isEmpty() ? " none" : lines.constData());
    }
    if (total.received > 0)
        std::printf("soak CPU: %.0f s for the whole tree, %.1f ms per load (%d requests)\n",
                    cpu.totalMs() / 1000.0, cpu.totalMs() / server.totalRequestCount(),
                    server.totalRequestCount());

    // ---- memory ----
    if (!minutePssKb.empty()) {
        // Pages counted once when that can be read (root), else PSS as measured.
        const bool unique = minuteUniqueKb.front() >= 0;
        const std::vector<qint64> &series = unique ? minuteUniqueKb : minutePssKb;
        QByteArray list;
        for (qint64 kb : series)
            list += (list.isEmpty() ? "" : ", ") + QByteArray::number(mib(kb), 'f', 1);
        // Growth after the first ten minutes when the run is that long, else after the first.
        const size_t base = series.size() > 10 ? 9 : 0;
        const double growth = series.size() > base + 1
            ? 100.0 * double(series.back() - series[base]) / double(series[base])
            : 0.0;
        const double goal = base ? 5.0 : 10.0;
        std::printf("soak memory (%s) at minutes 1..%zu: %s MiB; growth after minute %zu "
                    "%+.1f%% (goal < %.0f%%): %s\n",
                    unique ? "each resident page once" : "PSS", series.size(), list.constData(),
                    base + 1, growth, goal, growth < goal ? "met" : "MISSED");
    }

    // ---- responsiveness ----
    std::printf("soak input: %d key presses posted, %d handled; delivery latency worst %.1f ms, "
                "median %.1f ms (goal < 200 ms): %s; longest gap of a 100 ms GUI timer %.1f ms\n",
                probesPosted, probesHandled, probeWorstMs, probeMedianMs,
                probesHandled == probesPosted && probeWorstMs < 200 ? "met" : "MISSED",
                longestGapMs);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    return runParent();
}
