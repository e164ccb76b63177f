// Reading and writing dot.ini: a normal file (median of many runs) and a huge damaged one.
// TORVELLE_SETTINGS_ITERATIONS (default 1000) runs per normal operation;
// TORVELLE_SETTINGS_LARGE_MB (default 50, 0 skips) size of the huge file.
#include "benchsupport.h"
#include "settings/profilefile.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using settings::ProfileFile;

using benchsupport::median;
using testfiles::writeFile;

namespace {

const QString formSection = QStringLiteral("Form");
// Written and read as a group, so the order has no effect on the result.
const QStringList formKeys = {QStringLiteral("Top"), QStringLiteral("Left"),
                              QStringLiteral("Height"), QStringLiteral("Width")};
// Order matters here: writeAll() puts the addresses under index 0 and the intervals under index 1.
const QStringList slotSections = {QStringLiteral("TXT"), QStringLiteral("Time")};

// Unset, non-numeric and negative values all give the fallback. Zero is passed through, which is
// what lets a size of 0 skip the huge file.
int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

QByteArray normalFile()
{
    // Slots count from 1 and the arrays from 0: slot 8 goes to index 7, with an interval of 8 * 15
    // = 120.
    std::array<QByteArray, 8> addresses;
    std::array<QByteArray, 8> intervals;
    for (int slot = 1; slot <= 8; ++slot) {
        addresses[slot - 1] = "https://example.com/status/" + QByteArray::number(slot);
        intervals[slot - 1] = QByteArray::number(slot * 15);
    }
    return testfiles::formSection(QPoint(340, 120), QSize(800, 600))
           + testfiles::slotSections(addresses, intervals);
}

// Everything the start-up passes read: the four geometry keys and sixteen slot texts.
qsizetype readAll(const QString &path)
{
    // A new object for each pass, so no pass can reuse what an earlier object held.
    const ProfileFile file(path);
    qsizetype characters = 0;
    for (const QString &key : formKeys)
        characters += file.value(formSection, key, QString()).size();
    for (const QString &section : slotSections) {
        for (int slot = 1; slot <= 8; ++slot)
            characters += file.value(section, QString::number(slot), QString()).size();
    }
    return characters;
}

// Sets the same twenty values that readAll() fetches and returns true on success; save() yields a
// value that tests true on failure, hence the negation. The round number makes the text differ
// between saves: round 1234 writes 234 to the geometry keys and "round=1234" into each address.
bool writeAll(const QString &path, int round)
{
    ProfileFile file(path);
    for (const QString &key : formKeys)
        file.setValue(formSection, key, QString::number(round % 1000));
    for (int slot = 1; slot <= 8; ++slot) {
        file.setValue(slotSections[0], QString::number(slot),
                      QStringLiteral("https://example.com/status/%1?round=%2").arg(slot).arg(round));
        file.setValue(slotSections[1], QString::number(slot), QString::number(slot * 15));
    }
    return !file.save();
}

// Runs the work exactly once; repeating it and taking a median is left to the caller.
double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const QByteArray &operation, double ms, const char *kind, const char *goal)
{
    std::printf("settings %s: %.3f ms %s (goal %s)\n", operation.constData(), ms, kind, goal);
    // Flushed so that finished results show before the slow huge-file steps start.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    // An iteration count of 0 is raised to 1, since the medians need at least one sample.
    const int iterations = std::max(1, environmentNumber("TORVELLE_SETTINGS_ITERATIONS", 1000));
    const int largeMegabytes = environmentNumber("TORVELLE_SETTINGS_LARGE_MB", 50);

    if (!writeFile(path, normalFile()))
        return 1;
    std::vector<double> reads;
    std::vector<double> writes;
    // Sums the characters read, so the reads have a used result and a total of zero can be caught.
    qsizetype sink = 0;
    bool saved = true;
    // The first read sees normalFile(); each later one sees what the previous round's write saved.
    for (int i = 0; i < iterations; ++i) {
        reads.push_back(milliseconds([&] { sink += readAll(path); }));
        // writeAll() stands left of && so that it still runs after an earlier failure; the other
        // way round, the timer would measure nothing.
        writes.push_back(milliseconds([&] { saved = writeAll(path, i) && saved; }));
    }
    if (!saved || sink == 0) {
        std::fprintf(stderr, "writing %s failed\n", qPrintable(path));
        return 1;
    }
    report("read", median(reads), "median", "< 1 ms");
    // A save ends with an fsync, so this one mostly measures the disk.
    report("write", median(writes), "median", "< 50 ms, fsync included");

    if (largeMegabytes > 0) {
        // Random bytes are neither UTF-8 nor clean GBK: the slowest path through the reader.
        QByteArray huge(qsizetype(largeMegabytes) * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same damaged bytes on every run, keeping timings comparable.
        QRandomGenerator random(7);
        // Filled in 4-byte words. Whole megabytes divide evenly, so no uninitialized tail is left:
        // 50 MB is 52428800 bytes, or 13107200 words.
        random.fillRange(reinterpret_cast<quint32 *>(huge.data()), huge.size() / 4);
        // The line break ends the random bytes, so the normal content after them starts on its own
        // line.
        if (!writeFile(path, huge + "\r\n" + normalFile()))
            return 1;
        const QByteArray label = QByteArray::number(largeMegabytes) + " MB";
        report("read " + label + " damaged file", milliseconds([&] { sink += readAll(path); }),
               "once", "< 3000 ms");
        // The time covers constructing the object from the damaged file and setting the values, as
        // well as the save.
        report("write " + label + " damaged file",
               milliseconds([&] { saved = writeAll(path, 0); }), "once", "< 5000 ms");
        if (!saved)
            return 1;
    }
    return 0;
}
