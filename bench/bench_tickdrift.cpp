// How closely the eight refresh slots keep their schedule over a minute of ticks, next to
// a plain default QTimer, while every reload handler does some work.
//
// Each slot runs at interval 1 (a load on every tick) and its reload handler busy-waits to
// stand in for a slow page load. The slots are started one after another, an eighth of a
// period apart, as a user clicks the Start buttons; each tick time is taken from a steady
// clock relative to that slot's own Start, at the moment its load is asked for.
//
// Environment:
//   TORVELLE_DRIFT_TICKS      ticks per timer (default 60)
//   TORVELLE_DRIFT_PERIOD_MS  tick period in ms (default 1000)
//   TORVELLE_DRIFT_LOAD_MS    busy time of each reload handler in ms (default 30)
#include "bareslot.h"
#include "benchsupport.h"
#include "refresh/slot.h"
#include "refresh/slottable.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using benchsupport::envInt;
using benchsupport::loadAverage;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

void busyFor(std::chrono::milliseconds duration)
{
    const Clock::time_point until = Clock::now() + duration;
    while (Clock::now() < until) {
    }
}

// Tick times of one timer, relative to its start.
struct Series
{
    Clock::time_point start;
    std::vector<Clock::time_point> ticks;
};

struct Summary
{
    double cumulativeMs = 0; // last tick against its ideal time; the largest over the series
    double worstMs = 0;      // largest deviation of any tick from its ideal time
    double medianMs = 0;     // of the deviations' sizes: what a typical tick sees
    double p99Ms = 0;
};

double deviationMs(const Series &series, std::size_t index, std::chrono::milliseconds period)
{
    const auto ideal = series.start + period * int(index + 1);
    return Millis(series.ticks[index] - ideal).count();
}

Summary summarize(const std::vector<const Series *> &all, std::chrono::milliseconds period)
{
    Summary summary;
    std::vector<double> sizes;
    for (const Series *series : all) {
        if (series->ticks.empty())
            continue;
        for (std::size_t i = 0; i < series->ticks.size(); ++i)
            sizes.push_back(std::abs(deviationMs(*series, i, period)));
        const double last = deviationMs(*series, series->ticks.size() - 1, period);
        if (std::abs(last) > std::abs(summary.cumulativeMs))
            summary.cumulativeMs = last;
    }
    if (sizes.empty())
        return summary;
    std::sort(sizes.begin(), sizes.end());
    summary.worstMs = sizes.back();
    summary.medianMs = sizes[sizes.size() / 2];
    summary.p99Ms = sizes[std::min(sizes.size() - 1, sizes.size() * 99 / 100)];
    return summary;
}

struct SlotRig : BareSlot
{
    SlotRig(std::chrono::milliseconds period, const QString &timerName)
        : BareSlot(QStringLiteral("1"), period, timerName)
    {
        address.setText(QStringLiteral("http://127.0.0.1/"));
    }
    Series series;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    const int tickCount = envInt("TORVELLE_DRIFT_TICKS", 60, 1);
    const std::chrono::milliseconds period(envInt("TORVELLE_DRIFT_PERIOD_MS", 1000, 10));
    const std::chrono::milliseconds load(envInt("TORVELLE_DRIFT_LOAD_MS", 30, 0));
    const std::chrono::milliseconds stagger = period / refresh::slotCount;

    std::printf("platform %s; %d slots at interval 1, %lld ms period, %d ticks each, "
                "%lld ms busy per reload, starts %lld ms apart\n",
                qPrintable(QGuiApplication::platformName()), refresh::slotCount,
                static_cast<long long>(period.count()), tickCount,
                static_cast<long long>(load.count()), static_cast<long long>(stagger.count()));
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::fflush(stdout);

    int running = refresh::slotCount + 1;
    auto finishedOne = [&] {
        if (--running == 0)
            QCoreApplication::quit();
    };

    std::vector<std::unique_ptr<SlotRig>> rigs;
    for (const refresh::SlotBinding &binding : refresh::slotTable) {
        auto rig = std::make_unique<SlotRig>(period, QString::fromLatin1(binding.timer));
        SlotRig *r = rig.get();
        QObject::connect(&r->slot, &refresh::Slot::reloadRequested, &r->slot, [&, r] {
            r->series.ticks.push_back(Clock::now());
            if (int(r->series.ticks.size()) == tickCount) {
                r->startStopButton.click();
                finishedOne();
                return;
            }
            busyFor(load);
        });
        QTimer::singleShot(stagger * (binding.number - 1), &r->slot, [r] {
            r->series.start = Clock::now();
            r->startStopButton.click();
        });
        rigs.push_back(std::move(rig));
    }

    // The plain timer starts between the first two slots, clear of their handlers' work.
    QTimer plain;
    plain.setInterval(period);
    Series plainSeries;
    QObject::connect(&plain, &QTimer::timeout, &plain, [&] {
        plainSeries.ticks.push_back(Clock::now());
        if (int(plainSeries.ticks.size()) == tickCount) {
            plain.stop();
            finishedOne();
        }
    });
    QTimer::singleShot(stagger / 2, &plain, [&] {
        plainSeries.start = Clock::now();
        plain.start();
    });

    bool timedOut = false;
    QTimer::singleShot(period * (tickCount + 5) + std::chrono::seconds(5), &app, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });

    app.exec();
    if (timedOut)
        std::printf("warning: not all timers reached %d ticks before the deadline\n", tickCount);

    std::printf("load average after: %s\n", loadAverage().c_str());

    std::vector<const Series *> slotSeries;
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        const Series &s = rigs[i]->series;
        slotSeries.push_back(&s);
        const Summary one = summarize({&s}, period);
        std::printf("  slot %zu: %zu ticks, last %+.2f ms, worst %.2f ms\n", i + 1,
                    s.ticks.size(), one.cumulativeMs, one.worstMs);
    }
    const Summary slotsSummary = summarize(slotSeries, period);
    const Summary plainSummary = summarize({&plainSeries}, period);
    std::printf("  default QTimer: %zu ticks, last %+.2f ms, worst %.2f ms\n",
                plainSeries.ticks.size(), plainSummary.cumulativeMs, plainSummary.worstMs);

    const double ratio = slotsSummary.worstMs > 0 ? plainSummary.worstMs / slotsSummary.worstMs : 0;
    std::printf("tick drift (%d slots, %d ticks): cumulative %+.1f ms, worst %.1f ms | "
                "default QTimer: cumulative %+.1f ms, worst %.1f ms | ratio %.1fx (worst, "
                "QTimer/slots)\n",
                refresh::slotCount, tickCount, slotsSummary.cumulativeMs, slotsSummary.worstMs,
                plainSummary.cumulativeMs, plainSummary.worstMs, ratio);
    std::printf("deviation spread: slots median %.1f ms, 99th percentile %.1f ms | "
                "default QTimer median %.1f ms, 99th percentile %.1f ms\n",
                slotsSummary.medianMs, slotsSummary.p99Ms, plainSummary.medianMs,
                plainSummary.p99Ms);
    const bool met = !timedOut && std::abs(slotsSummary.cumulativeMs) < 5.0
        && slotsSummary.worstMs < 20.0;
    std::printf("goal (cumulative under 5 ms, worst under 20 ms): %s\n", met ? "met" : "MISSED");
    return 0;
}
