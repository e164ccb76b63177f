// Small pieces the benchmark programs share: options from the environment, the median of
// samples, the machine's load average.
#pragma once

#include "testfiles.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>


namespace benchsupport {

// An integer option from the environment; a value that is not a number in range is
// reported and the fallback used.
inline int envInt(const char *name, int fallback, int minimum, int maximum = 1000000)
{
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum || value > maximum) {
        std::fprintf(stderr, "%s=%s ignored, using %d\n", name, text.constData(), fallback);
        return fallback;
    }
    return value;
}

// The upper median; 0 for no samples.
inline double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// "1.02 0.87 0.65", so a reader can tell how busy the machine was during a run.
inline std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen))
        return "unknown";
    return one + " " + five + " " + fifteen;
}

// A dot.ini with a position and eight slots, for runs of the real executable.
inline QByteArray sampleSettings()
{
    std::array<QByteArray, 8> addresses;
    std::array<QByteArray, 8> intervals;
    for (int slot = 1; slot <= 8; ++slot) {
        addresses[slot - 1] = "127.0.0.1:9/status/" + QByteArray::number(slot);
        intervals[slot - 1] = QByteArray::number(slot * 10);
    }
    return testfiles::formSection(QPoint(200, 120)) + testfiles::slotSections(addresses, intervals);
}

} // namespace benchsupport
