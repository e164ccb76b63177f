// What the window does when dot.ini goes wrong under it: replaced by a folder or deleted
// while running, damaged or huge at start-up, a link or a fifo, and the process killed in
// the middle of a save. In every case the window opens and closes, and what can be kept is
// kept.
#include "browsertestmain.h"
#include "app/tform1.h"
#include "browser/engine/profile.h"
#include "errorrecorder.h"
#include "formrun.h"
#include "settings/codec.h"
#include "settings/profilefile.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <array>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using app::TForm1;
using namespace std::chrono_literals;

using testfiles::readFile;
using testfiles::unableToWrite;
using testfiles::writeFile;

namespace {

// Everything in the folder besides dot.ini itself.
QStringList othersIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                               | QDir::System);
    names.removeAll(QStringLiteral("dot.ini"));
    return names;
}

// The texts of the sixteen fields, address and interval of each slot in turn.
using Texts = std::array<QString, 16>;

Texts textsOf(const TForm1 &form)
{
    Texts texts;
    for (int i = 0; i < 8; ++i) {
        texts[i] = form.slotControls(i + 1).address->text();
        texts[i + 8] = form.slotControls(i + 1).interval->text();
    }
    return texts;
}

// dot.ini as the window writes it into an empty folder.
QByteArray freshFile(QPoint position, const Texts &texts)
{
    std::array<QByteArray, 8> addresses;
    std::array<QByteArray, 8> intervals;
    for (int i = 0; i < 8; ++i) {
        addresses[i] = texts[i].toUtf8();
        intervals[i] = texts[i + 8].toUtf8();
    }
    return testfiles::formSection(position) + testfiles::slotSections(addresses, intervals);
}

// ---- damaged and huge files ----

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

struct Settings
{
    QPoint position;
    std::array<QByteArray, 8> addresses;
    std::array<QByteArray, 8> intervals;
};

QByteArray formSection(QPoint position)
{
    return testfiles::formSection(position);
}

QByteArray slotSections(const Settings &s, const QByteArray &insideTxt = {})
{
    return testfiles::slotSections(s.addresses, s.intervals, insideTxt);
}

Settings storedSettings()
{
    Settings s{QPoint(200, 100), {}, {}};
    for (int i = 0; i < 8; ++i) {
        s.addresses[i] = "127.0.0.1:8080/board/" + QByteArray::number(i + 1);
        s.intervals[i] = QByteArray::number((i + 1) * 5);
    }
    return s;
}

// What the test changes before closing: slot 2's address, slot 7's interval, the position.
Settings changedSettings(Settings s)
{
    s.position = QPoint(150, 160);
    s.addresses[1] = "changed.example/status";
    s.intervals[6] = "99";
    return s;
}

// A file of the user's around the settings: the settings, a 50 MB section of the user's
// own, then the slot sections behind it.
QByteArray fiftyMegabytes(const Settings &s)
{
    QByteArray filler = "[History]\r\n";
    const QByteArray line = "; a long log the user keeps in this file, line after line, "
                            "to see whether the reader keeps up\r\n";
    filler.reserve(50 * 1024 * 1024 + line.size());
    for (int i = 0; filler.size() < 50 * 1024 * 1024; ++i)
        filler += "entry" + QByteArray::number(i) + '=' + line;
    return formSection(s.position) + filler + slotSections(s);
}

QByteArray withMegabyteComment(const Settings &s)
{
    return formSection(s.position)
           + slotSections(s, ';' + QByteArray(1024 * 1024, 'c') + "\r\n");
}

// Lines as the profile routines see them: any CR or LF ends one; blank ones are left out.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    for (const QByteArray &piece : QByteArray(bytes).replace('\r', '\n').split('\n')) {
        if (!piece.isEmpty())
            lines.append(piece);
    }
    return lines;
}

} // namespace

class FormFaultsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_profile = browser::engine::Profile::createPrivate(this); }

    void dotIniBecomesAFolderWhileRunning_data();
    void dotIniBecomesAFolderWhileRunning();
    void deletedWhileRunningTheNextWriteHasEverything_data();
    void deletedWhileRunningTheNextWriteHasEverything();
    void aDamagedOrHugeFileOpensAndTheCloseKeepsWhatItCan_data();
    void aDamagedOrHugeFileOpensAndTheCloseKeepsWhatItCan();
    void aMegabyteAddressIsKeptWhole();
    void dotIniAsALinkOrAFifo_data();
    void dotIniAsALinkOrAFifo();
    void killedWhileSavingLeavesTheOldOrTheNewFile();

private:
    browser::engine::Profile *m_profile = nullptr;
};

void FormFaultsTest::dotIniBecomesAFolderWhileRunning_data()
{
    QTest::addColumn<bool>("autosaveFailsFirst");
    QTest::newRow("closed with a change waiting for its autosave") << false;
    QTest::newRow("closed after an autosave failed") << true;
}

void FormFaultsTest::dotIniBecomesAFolderWhileRunning()
{
    QFETCH(bool, autosaveFailsFirst);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    FormRun run(dir.path(), m_profile);
    QVERIFY(run.create());
    run.edit(1)->setText(QStringLiteral("before.example"));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("1=before.example"), 3000);

    QVERIFY(testfiles::replaceWithDirectory(path));
    ErrorRecorder errors;
    run.edit(1)->setText(QStringLiteral("after.example"));
    if (autosaveFailsFirst)
        QTRY_COMPARE_WITH_TIMEOUT(errors.messages.size(), 1, 3000);
    const qsizetype before = errors.messages.size();

    QVERIFY(run.close());
    QVERIFY(!run.form.isVisible());
    // The close says once that it could not write, however many writes it tried.
    QCOMPARE(errors.messages.mid(before), QStringList{unableToWrite(path)});

    // Nothing went into the folder in dot.ini's place, and no temporary file was left
    // beside it: with the folder gone, the directory is as the user left it.
    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("dot.ini")));
    QCOMPARE(othersIn(dir.path()), QStringList());
    QVERIFY(!QFileInfo::exists(path));
}

void FormFaultsTest::deletedWhileRunningTheNextWriteHasEverything_data()
{
    QTest::addColumn<int>("write");
    QTest::newRow("autosave") << 0;
    QTest::newRow("close") << 1;
    QTest::newRow("end of the desktop session") << 2;
}

void FormFaultsTest::deletedWhileRunningTheNextWriteHasEverything()
{
    QFETCH(int, write);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    const Settings stored = storedSettings();
    QVERIFY(writeFile(path, formSection(stored.position) + slotSections(stored)));

    FormRun run(dir.path(), m_profile);
    QVERIFY(run.create());
    QCOMPARE(run.form.pos(), stored.position);
    run.form.move(300, 120);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("Left=300"), 3000);

    ErrorRecorder errors;
    QVERIFY(QFile::remove(path));
    run.edit(8)->setText(QStringLiteral("typed.after/deletion"));
    switch (write) {
    case 0: QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 3000); break;
    case 1: QVERIFY(run.close()); break;
    default: run.form.saveForSessionEnd(); break;
    }

    // A complete file again, with everything the window holds, not only what changed.
    const Texts texts = textsOf(run.form);
    QCOMPARE(texts[7], QStringLiteral("typed.after/deletion"));
    QCOMPARE(texts[0], QStringLiteral("127.0.0.1:8080/board/1"));
    QCOMPARE(texts[15], QStringLiteral("40"));
    QCOMPARE(readFile(path), freshFile(QPoint(300, 120), texts));
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(othersIn(dir.path()), QStringList());
}

void FormFaultsTest::aDamagedOrHugeFileOpensAndTheCloseKeepsWhatItCan_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QStringList>("addresses");
    // The whole file after the close, when it can be known byte for byte.
    QTest::addColumn<QByteArray>("expectedAfterClose");
    // Otherwise (random bytes): the old lines that the close rewrites; every other old line
    // must still be there, byte for byte, in order.
    QTest::addColumn<QStringList>("rewrittenLines");

    const Settings stored = storedSettings();
    const Settings changed = changedSettings(stored);
    QStringList storedAddresses;
    for (const QByteArray &address : stored.addresses)
        storedAddresses << QString::fromUtf8(address);

    QTest::newRow("random bytes") << randomBytes(256 * 1024, 7) << QPoint(0, 0)
                                  << QStringList(8, QString()) << QByteArray() << QStringList();
    QStringList onlyFirst(8, QString());
    onlyFirst[0] = QStringLiteral("kept.example");
    QTest::newRow("settings, then random bytes")
        << "[Form]\r\nTop=50\r\nLeft=60\r\n[TXT]\r\n1=kept.example\r\n[Damaged]\r\n"
               + randomBytes(256 * 1024, 11)
        << QPoint(60, 50) << onlyFirst << QByteArray()
        << QStringList{QStringLiteral("Top=50"), QStringLiteral("Left=60")};
    QTest::newRow("50 MB") << fiftyMegabytes(stored) << stored.position << storedAddresses
                           << fiftyMegabytes(changed) << QStringList();
    QTest::newRow("a 1 MB comment line") << withMegabyteComment(stored) << stored.position
                                         << storedAddresses << withMegabyteComment(changed)
                                         << QStringList();
}

void FormFaultsTest::aDamagedOrHugeFileOpensAndTheCloseKeepsWhatItCan()
{
    QFETCH(QByteArray, content);
    QFETCH(QPoint, position);
    QFETCH(QStringList, addresses);
    QFETCH(QByteArray, expectedAfterClose);
    QFETCH(QStringList, rewrittenLines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    QVERIFY(writeFile(path, content));

    ErrorRecorder errors;
    FormRun run(dir.path(), m_profile);
    QVERIFY(run.create(60000));
    QVERIFY(run.form.isVisible());
    QCOMPARE(run.form.pos(), position);
    for (int slot = 1; slot <= 8; ++slot)
        QCOMPARE(run.edit(slot)->text(), addresses[slot - 1]);

    const Settings changed = changedSettings(storedSettings());
    run.form.move(changed.position);
    run.edit(2)->setText(QString::fromUtf8(changed.addresses[1]));
    run.interval(7)->setText(QString::fromUtf8(changed.intervals[6]));
    QVERIFY(run.close(60000));
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(othersIn(dir.path()), QStringList());

    const QByteArray after = readFile(path);
    if (!expectedAfterClose.isEmpty()) {
        QVERIFY2(after == expectedAfterClose, "the user's content changed beyond the settings");
        return;
    }
    // The window's state reads back, and the old lines are all kept.
    const settings::ProfileFile file(path);
    QCOMPARE(file.value(QStringLiteral("Form"), QStringLiteral("Top")), QStringLiteral("160"));
    QCOMPARE(file.value(QStringLiteral("Form"), QStringLiteral("Left")), QStringLiteral("150"));
    const Texts texts = textsOf(run.form);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(file.value(QStringLiteral("TXT"), QString::number(i + 1)), texts[i]);
        QCOMPARE(file.value(QStringLiteral("Time"), QString::number(i + 1)), texts[i + 8]);
    }
    const QList<QByteArray> oldLines = linesOf(content);
    const QList<QByteArray> newLines = linesOf(after);
    qsizetype at = 0;
    for (const QByteArray &line : oldLines) {
        if (rewrittenLines.contains(QString::fromLatin1(line)))
            continue;
        while (at < newLines.size() && newLines[at] != line)
            ++at;
        QVERIFY2(at < newLines.size(), qPrintable("lost: " + line.left(80).toHex(' ')));
        ++at;
    }
}

void FormFaultsTest::aMegabyteAddressIsKeptWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    Settings stored = storedSettings();
    stored.addresses[0] = "127.0.0.1:8080/?q=" + QByteArray(1024 * 1024, 'q');
    QVERIFY(writeFile(path, formSection(stored.position) + slotSections(stored)));

    FormRun run(dir.path(), m_profile);
    QVERIFY(run.create(60000));
    QCOMPARE(run.edit(1)->text().size(), stored.addresses[0].size());
    QVERIFY(run.close(60000));
    const settings::ProfileFile file(path);
    QCOMPARE(file.value(QStringLiteral("TXT"), QStringLiteral("1")),
             QString::fromUtf8(stored.addresses[0]));
}

void FormFaultsTest::dotIniAsALinkOrAFifo_data()
{
    QTest::addColumn<QString>("made");
    QTest::newRow("link to a regular file") << QStringLiteral("link to a file");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("link to a fifo") << QStringLiteral("link to a fifo");
    QTest::newRow("link to a device") << QStringLiteral("link to a device");
}

void FormFaultsTest::dotIniAsALinkOrAFifo()
{
    QFETCH(QString, made);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    const Settings stored = storedSettings();
    if (made == u"link to a file") {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("real.ini")),
                          formSection(stored.position) + slotSections(stored)));
        QVERIFY(testfiles::makeLink(QStringLiteral("real.ini"), path));
    } else if (made == u"fifo") {
        QVERIFY(testfiles::makeFifo(path));
    } else if (made == u"link to a fifo") {
        QVERIFY(testfiles::makeFifo(dir.filePath(QStringLiteral("pipe"))));
        QVERIFY(testfiles::makeLink(QStringLiteral("pipe"), path));
    } else {
        // A null device of the test's own: a fault here must not replace the system's.
        if (::mknod(QFile::encodeName(dir.filePath(QStringLiteral("null"))).constData(),
                    S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("device nodes cannot be made here");
        QVERIFY(testfiles::makeLink(QStringLiteral("null"), path));
    }
    const QStringList before = testfiles::entriesWithKinds(dir.path());

    ErrorRecorder errors;
    FormRun run(dir.path(), m_profile);
    // Bounded: a start-up that waited for a writer of the fifo fails here.
    QVERIFY(run.create());
    QVERIFY(run.form.isVisible());
    const bool throughToAFile = made == u"link to a file";
    if (throughToAFile) {
        QCOMPARE(run.form.pos(), stored.position);
        QCOMPARE(run.edit(1)->text(), QString::fromUtf8(stored.addresses[0]));
        QCOMPARE(errors.messages, QStringList());
    } else {
        // As for a directory named dot.ini: no settings, reported once, design place.
        QCOMPARE(errors.messages, QStringList{unableToWrite(path)});
        QCOMPARE(run.form.pos(), QPoint(380, 206));
        QCOMPARE(run.edit(1)->text(), QString());
    }

    run.edit(2)->setText(QStringLiteral("typed.example/after"));
    QVERIFY(run.close());
    // The links stay links, the fifo and the device stay what they were, nothing is added.
    QCOMPARE(testfiles::entriesWithKinds(dir.path()), before);
    if (throughToAFile) {
        QCOMPARE(errors.messages, QStringList());
        const settings::ProfileFile file(dir.filePath(QStringLiteral("real.ini")));
        QCOMPARE(file.value(QStringLiteral("TXT"), QStringLiteral("2")),
                 QStringLiteral("typed.example/after"));
        QCOMPARE(file.value(QStringLiteral("TXT"), QStringLiteral("1")),
                 QString::fromUtf8(stored.addresses[0]));
    } else {
        // The close says it once more; the autosaves in between stayed quiet.
        QCOMPARE(errors.messages, QStringList(2, unableToWrite(path)));
    }
}

void FormFaultsTest::killedWhileSavingLeavesTheOldOrTheNewFile()
{
    // The user's own text in the file makes every save rewrite a few megabytes.
    QTemporaryDir references;
    QTemporaryDir dir;
    const QString referenceA = references.filePath(QStringLiteral("a.ini"));
    const QString referenceB = references.filePath(QStringLiteral("b.ini"));
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    QByteArray notes = "[Notes]\r\n";
    for (int i = 0; notes.size() < 1024 * 1024; ++i)
        notes += "; note " + QByteArray::number(i) + " that the user keeps with the settings\r\n";
    QVERIFY(writeFile(referenceA, notes));

    const auto runHelper = [](const QStringList &arguments) {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(SAVEKILLER), arguments);
        return helper.waitForFinished(30000) && helper.exitStatus() == QProcess::NormalExit
               && helper.exitCode() == 0;
    };
    QVERIFY(runHelper({QStringLiteral("--write"), QStringLiteral("A"), referenceA}));
    QVERIFY(QFile::copy(referenceA, referenceB));
    QVERIFY(runHelper({QStringLiteral("--write"), QStringLiteral("B"), referenceB}));
    const QByteArray versionA = readFile(referenceA);
    const QByteArray versionB = readFile(referenceB);
    QVERIFY(versionA != versionB);
    QVERIFY(versionA.startsWith(notes) && versionB.startsWith(notes));
    QVERIFY(QFile::copy(referenceA, path));

    // Each round starts the helper, lets it save for a random while and kills it. How
    // long one save takes decides the range: kills fall anywhere in the first few saves.
    QRandomGenerator random(2024);
    constexpr int rounds = 200;
    int saveMs = 20;
    int roundsWithSaves = 0;
    int versionChanges = 0;
    QByteArray previous = versionA;
    int roundsRun = 0;
    QElapsedTimer total;
    total.start();
    for (int round = 0; round < rounds && total.elapsed() < 120000; ++round) {
        ++roundsRun;
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QSignalSpy finished(&helper, &QProcess::finished);
        helper.start(QStringLiteral(SAVEKILLER), {QStringLiteral("--loop"), path});
        QVERIFY(helper.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine(), 10000);
        QCOMPARE(helper.readLine(), QByteArray("ready\n"));

        QElapsedTimer saving;
        saving.start();
        const int delay = int(random.bounded(2 * saveMs + 1));
        QTimer::singleShot(delay, &helper, [&helper] { helper.kill(); });
        QVERIFY(finished.wait(10000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

        const int saves = int(helper.readAllStandardOutput().count("saved"));
        if (saves > 0) {
            ++roundsWithSaves;
            saveMs = std::clamp(int(saving.elapsed()) / saves, 5, 200);
        } else {
            // Killed before its first save: on a busy machine the helper may need far longer
            // to get there, and the range has to follow.
            saveMs = std::min(saveMs * 2, 200);
        }
        const QByteArray now = readFile(path);
        QVERIFY2(now == versionA || now == versionB,
                 qPrintable(QStringLiteral("round %1: dot.ini is neither version (%2 bytes)")
                                .arg(round)
                                .arg(now.size())));
        versionChanges += now != previous;
        previous = now;
        // A kill in the moment between linking the new file and renaming it over dot.ini
        // leaves that name behind; on a loaded machine a few of the 200 kills land there.
        // A name left by every save would pile up.
        QVERIFY2(othersIn(dir.path()).size() <= 5, qPrintable(othersIn(dir.path()).join(u' ')));
    }
    qInfo("%d rounds in %lld ms, %d with completed saves, the file changed %d times, "
          "one save about %d ms, leftovers: %s",
          roundsRun, total.elapsed(), roundsWithSaves, versionChanges, saveMs,
          qPrintable(othersIn(dir.path()).join(u' ')));
    // The kills must have landed among the saves, not only before the first one.
    QVERIFY(roundsWithSaves >= roundsRun / 4);
    QVERIFY(versionChanges >= roundsRun / 8);
}

TORVELLE_BROWSER_TEST_MAIN(FormFaultsTest)
#include "tst_form_faults.moc"
