// What start-up and shutdown take from and put into dot.ini: window position, the sixteen
// slot texts, the first-run file and the reported failures.
#include "settings/profilefile.h"
#include "settings/settingspasses.h"

#include <QCoreApplication>
#include <QDir>
#include "testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using settings::WindowGeometry;

namespace settings {
// Lets QCOMPARE print both sides.
char *toString(const WindowGeometry &g)
{
    // QCOMPARE finds this overload by argument-dependent lookup, so it has to live in the
    // namespace of WindowGeometry. The string from QTest::toString is allocated on the heap and
    // QCOMPARE deletes it.
    return QTest::toString(QStringLiteral("top %1 left %2 height %3 width %4")
                               .arg(g.top).arg(g.left).arg(g.height).arg(g.width));
}
} // namespace settings

namespace {

using testfiles::bytes;
using testfiles::readFile;
using testfiles::unableToWrite;
using testfiles::writeFile;

// Where dot.ini should be and what stands there at the start of a test.
enum class Place { Missing, File, Directory, InsideAFile, Fifo, LinkToFifo, LinkToFile };

// Returns the settings path inside dir with the given thing in place.
QString prepare(const QTemporaryDir &dir, Place place, const QByteArray &content = {})
{
    // Missing creates nothing, so the returned path names no existing entry. Other cases put
    // something at that path, apart from InsideAFile, which returns a path of its own.
    switch (place) {
    case Place::Missing:
        break;
    case Place::File:
        writeFile(dir.filePath(QStringLiteral("dot.ini")), content);
        break;
    case Place::Directory:
        QDir(dir.path()).mkdir(QStringLiteral("dot.ini"));
        break;
    case Place::InsideAFile:
        // The literal is split because E is a hexadecimal digit: written in one piece, the escape
        // would swallow it and read \x7FE.
        writeFile(dir.filePath(QStringLiteral("torvelle")), bytes("\x7F" "ELF"));
        return dir.filePath(QStringLiteral("torvelle/dot.ini"));
    case Place::Fifo:
        // A plain open of a fifo for reading waits until a writer appears, so code that opens
        // dot.ini without checking its type could hang here.
        testfiles::makeFifo(dir.filePath(QStringLiteral("dot.ini")));
        break;
    case Place::LinkToFifo:
        testfiles::makeFifo(dir.filePath(QStringLiteral("pipe")));
        // The link text is relative and resolves from the link's own folder, so it reaches the
        // pipe beside it.
        testfiles::makeLink(QStringLiteral("pipe"), dir.filePath(QStringLiteral("dot.ini")));
        break;
    case Place::LinkToFile:
        QDir(dir.path()).mkdir(QStringLiteral("kept"));
        // The content goes into the target; dot.ini itself is just the link to it.
        writeFile(dir.filePath(QStringLiteral("kept/torvelle.ini")), content);
        testfiles::makeLink(QStringLiteral("kept/torvelle.ini"), dir.filePath(QStringLiteral("dot.ini")));
        break;
    }
    return dir.filePath(QStringLiteral("dot.ini"));
}

// The eight slots' texts under the keys "1".."8".
settings::SlotTexts slotTexts(const QStringList &addresses, const QStringList &intervals)
{
    settings::SlotTexts texts;
    // value(i) yields an empty string past the end of a list, so slotTexts({}, {}) still gives
    // eight entries with keys "1" to "8" and blank texts.
    for (int i = 0; i < 8; ++i)
        texts.append({QString::number(i + 1), addresses.value(i), intervals.value(i)});
    return texts;
}

// All sixteen texts differ, so a field that a load left alone is recognisable by slot and by kind:
// a4 is the untouched address of slot 4, t4 its interval.
settings::SlotTexts placeholderTexts()
{
    return slotTexts({"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"},
                     {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"});
}

QStringList addressesOf(const settings::SlotTexts &texts)
{
    QStringList list;
    for (const settings::SlotText &text : texts)
        list << text.address;
    return list;
}

QStringList intervalsOf(const settings::SlotTexts &texts)
{
    QStringList list;
    for (const settings::SlotText &text : texts)
        list << text.interval;
    return list;
}

// A fixed-size window at a known place, as the window reports itself before it is shown.
const WindowGeometry window{30, 40, 240, 320};
// QSize takes the width first while WindowGeometry has the height before the width, so the
// fallback size appears as 1080, 1920 in the expected rows.
const QSize screen(1920, 1080);

} // namespace

// Start and close are played by calling the settings functions directly with a path, mostly inside
// a fresh temporary folder, so the tests share no files. Checks compare the returned values and
// then the exact bytes, or the kind of file, left on disk.
class SettingsPassesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void geometryIsReadWithTheOldIntegerRules_data();
    void geometryIsReadWithTheOldIntegerRules();
    void geometryIsWrittenTopLeftHeightWidth();
    void firstStartWritesTheWindowGeometryAlone();
    void startupWithAFileOnlyMovesTheWindow_data();
    void startupWithAFileOnlyMovesTheWindow();
    void startupReturnsAFailedFirstWrite_data();
    void startupReturnsAFailedFirstWrite();
    void aLinkToTheFileIsReadAndWrittenThrough();
    void slotTextsLoadUnchangedIntoTheFields_data();
    void slotTextsLoadUnchangedIntoTheFields();
    void shutdownKeepsEverythingElseInTheFile_data();
    void shutdownKeepsEverythingElseInTheFile();
    void shutdownFailuresReturnTheirMessage_data();
    void shutdownFailuresReturnTheirMessage();
    void untouchedBytesSurviveAStartAndAClose_data();
    void untouchedBytesSurviveAStartAndAClose();
    void fieldTextsSurviveAShutdownAndAStart_data();
    void fieldTextsSurviveAShutdownAndAStart();
    void settingsFileLivesBesideTheExecutable();
};

// A position that is missing or unreadable becomes 0, and a missing or unreadable size becomes the
// matching side of the screen. Each value falls back on its own.
void SettingsPassesTest::geometryIsReadWithTheOldIntegerRules_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<WindowGeometry>("expected");

    QTest::newRow("decimal") << bytes("[Form]\r\nTop=10\r\nLeft=20\r\nHeight=300\r\nWidth=400\r\n")
                             << WindowGeometry{10, 20, 300, 400};
    // 0x64 is 6*16+4 = 100 and 0X1f is 16+15 = 31. The prefix works in either case, and the last
    // line needs no line end.
    QTest::newRow("0x is hexadecimal") << bytes("[Form]\nTop=0x64\nLeft=0X1f")
                                       << WindowGeometry{100, 31, 1080, 1920};
    QTest::newRow("dollar is hexadecimal") << bytes("[Form]\nTop=$10")
                                           << WindowGeometry{16, 0, 1080, 1920};
    // The 32 bits are taken as two's complement, so all ones mean -1 instead of overflowing.
    QTest::newRow("hexadecimal is signed") << bytes("[Form]\nLeft=0xFFFFFFFF")
                                           << WindowGeometry{0, -1, 1080, 1920};
    QTest::newRow("negative decimal") << bytes("[Form]\nLeft=-8") << WindowGeometry{0, -8, 1080, 1920};
    QTest::newRow("quoted number") << bytes("[Form]\nTop=\"7\"") << WindowGeometry{7, 0, 1080, 1920};
    // The whole text must be an integer: neither the leading 1 nor the value 100 is accepted.
    QTest::newRow("exponent is no integer") << bytes("[Form]\nTop=1e2")
                                            << WindowGeometry{0, 0, 1080, 1920};
    QTest::newRow("empty value") << bytes("[Form]\nTop=\nHeight=") << WindowGeometry{0, 0, 1080, 1920};
    QTest::newRow("0x alone") << bytes("[Form]\nTop=0x") << WindowGeometry{0, 0, 1080, 1920};
    QTest::newRow("trailing text") << bytes("[Form]\nTop=12px") << WindowGeometry{0, 0, 1080, 1920};
    // 2147483648 is one more than the largest signed 32-bit value. It falls back to 0 and does not
    // wrap to -2147483648; the hexadecimal value needs 33 bits and is refused too.
    QTest::newRow("beyond 32 bits") << bytes("[Form]\nTop=2147483648\nLeft=0x100000000")
                                    << WindowGeometry{0, 0, 1080, 1920};
    // Top keeps its 5 although both sizes are unusable; 12.5 is not cut down to 12.
    QTest::newRow("unconvertible size falls back to the screen")
        << bytes("[Form]\nTop=5\nHeight=abc\nWidth=12.5") << WindowGeometry{5, 0, 1080, 1920};
    QTest::newRow("missing form section") << bytes("[TXT]\n1=http://a\n")
                                          << WindowGeometry{0, 0, 1080, 1920};
    // Section and key names match without regard to case. Height is absent, so it alone takes the
    // screen's value.
    QTest::newRow("names in other case") << bytes("[FORM]\ntop=3\nWIDTH=4")
                                         << WindowGeometry{3, 0, 1080, 4};
}

void SettingsPassesTest::geometryIsReadWithTheOldIntegerRules()
{
    QFETCH(QByteArray, file);
    QFETCH(WindowGeometry, expected);

    QCOMPARE(settings::readGeometry(settings::ProfileFile::fromBytes(file), screen), expected);
}

void SettingsPassesTest::geometryIsWrittenTopLeftHeightWidth()
{
    // Starting from no bytes at all shows what the writer chooses itself: the section header, the
    // key order and CRLF line ends.
    settings::ProfileFile file = settings::ProfileFile::fromBytes({});
    settings::writeGeometry(file, {-8, 20, 300, 400});
    QCOMPARE(file.toBytes(), bytes("[Form]\r\nTop=-8\r\nLeft=20\r\nHeight=300\r\nWidth=400\r\n"));
}

void SettingsPassesTest::firstStartWritesTheWindowGeometryAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = prepare(dir, Place::Missing);

    const settings::StartupGeometry startup = settings::geometryAtStartup(path, window, screen);

    QCOMPARE(readFile(path), bytes("[Form]\r\nTop=30\r\nLeft=40\r\nHeight=240\r\nWidth=320\r\n"));
    // An empty storedPosition tells the caller that there is nothing to restore and the window
    // stays where it is.
    QCOMPARE(startup.storedPosition, std::nullopt);
    QCOMPARE(startup.error, std::nullopt);
}

void SettingsPassesTest::startupWithAFileOnlyMovesTheWindow_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QPoint>("position");

    // QPoint takes x first, so Top=120 and Left=80 become QPoint(80, 120). The stored 10 by 10
    // size has no part in the result.
    QTest::newRow("stored position, size ignored")
        << bytes("[Form]\r\nTop=120\r\nLeft=80\r\nHeight=10\r\nWidth=10\r\n") << QPoint(80, 120);
    QTest::newRow("hexadecimal position") << bytes("[Form]\nTop=0x64\nLeft=$20\n") << QPoint(32, 100);
    // A file that exists yields a position even when it holds none: the reading rules give 0 for
    // both, not an empty storedPosition.
    QTest::newRow("no form section goes to the origin") << bytes("[TXT]\r\n1=a\r\n") << QPoint(0, 0);
    QTest::newRow("empty file goes to the origin") << QByteArray() << QPoint(0, 0);
}

void SettingsPassesTest::startupWithAFileOnlyMovesTheWindow()
{
    QFETCH(QByteArray, file);
    QFETCH(QPoint, position);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = prepare(dir, Place::File, file);

    const settings::StartupGeometry startup = settings::geometryAtStartup(path, window, screen);

    QCOMPARE(startup.storedPosition, position);
    // Startup must not rewrite an existing file, not even to add missing keys; the empty file
    // stays empty.
    QCOMPARE(readFile(path), file);
    QCOMPARE(startup.error, std::nullopt);
}

void SettingsPassesTest::startupReturnsAFailedFirstWrite_data()
{
    QTest::addColumn<Place>("place");

    QTest::newRow("directory named dot.ini") << Place::Directory;
    QTest::newRow("parent is a regular file") << Place::InsideAFile;
    QTest::newRow("fifo named dot.ini") << Place::Fifo;
    QTest::newRow("link to a fifo") << Place::LinkToFifo;
}

void SettingsPassesTest::startupReturnsAFailedFirstWrite()
{
    QFETCH(Place, place);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = prepare(dir, place);

    // Recorded before the call so that the later comparisons can tell whether a failed write
    // replaced the directory, fifo or link with a regular file.
    const QString kind = testfiles::kindOf(path);

    const settings::StartupGeometry startup = settings::geometryAtStartup(path, window, screen);

    QCOMPARE(startup.error, unableToWrite(path));
    // The obstacle counts as a missing file, not as one without a position, so the window is not
    // sent to the origin.
    QCOMPARE(startup.storedPosition, std::nullopt);
    QCOMPARE(testfiles::kindOf(path), kind);
    // The fields keep what they hold, and a close fails the same way.
    QCOMPARE(settings::slotTextsAtStartup(path, placeholderTexts()), placeholderTexts());
    QCOMPARE(settings::saveEverything(path, window, placeholderTexts()), unableToWrite(path));
    QCOMPARE(testfiles::kindOf(path), kind);
}

void SettingsPassesTest::aLinkToTheFileIsReadAndWrittenThrough()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = prepare(dir, Place::LinkToFile,
                                 bytes("[Form]\r\nTop=120\r\nLeft=80\r\n[TXT]\r\n1=http://one\r\n"));
    const QString kind = testfiles::kindOf(path);
    // Makes sure the link really exists; otherwise the later comparison of kinds would prove
    // nothing about links.
    QVERIFY(kind.startsWith(QLatin1String("link to ")));

    const settings::StartupGeometry startup = settings::geometryAtStartup(path, window, screen);
    QCOMPARE(startup.storedPosition, QPoint(80, 120));
    QCOMPARE(startup.error, std::nullopt);
    // The fields start blank, so the address checked next can only have come from the file behind
    // the link.
    settings::SlotTexts texts = settings::slotTextsAtStartup(path, slotTexts({}, {}));
    QCOMPARE(texts.first().address, QStringLiteral("http://one"));

    texts.first().address = QStringLiteral("http://two");
    QCOMPARE(settings::saveEverything(path, window, texts), std::nullopt);
    QCOMPARE(testfiles::kindOf(path), kind);
    // Reading the target by its own name shows that the save went through the link. Height and
    // Width were absent and now follow Left, still ahead of [TXT].
    const QByteArray saved = readFile(dir.filePath(QStringLiteral("kept/torvelle.ini")));
    QVERIFY2(saved.startsWith("[Form]\r\nTop=30\r\nLeft=40\r\nHeight=240\r\nWidth=320\r\n[TXT]\r\n1=http://two\r\n"),
             saved.constData());
    // Hidden and system entries are listed too, so a leftover temporary file would show up. The
    // default order is by name, which puts dot.ini before kept.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("dot.ini"), QStringLiteral("kept")}));
}

void SettingsPassesTest::slotTextsLoadUnchangedIntoTheFields_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("intervals");

    const QStringList untouchedAddresses = addressesOf(placeholderTexts());
    const QStringList untouchedIntervals = intervalsOf(placeholderTexts());

    // A key that is present but empty clears its field, as with address 2, while an absent key
    // such as 4 leaves the placeholder a4. Quotes protect the outer blanks and are removed.
    // Intervals are loaded as text: abc is no error and 0x10 is not converted.
    QTest::newRow("utf-8 file")
        << Place::File
        << bytes("[TXT]\r\n1=http://one.example\r\n2=\r\n3=\"  spaced  \"\r\n5=[x]\r\n"
                 "[Time]\r\n1=abc\r\n2=30\r\n8=0x10\r\n")
        << QStringList{"http://one.example", "", "  spaced  ", "a4", "[x]", "a6", "a7", "a8"}
        << QStringList{"abc", "30", "t3", "t4", "t5", "t6", "t7", "0x10"};
    // These bytes are not valid UTF-8, so the value is decoded as GBK, where each of the two
    // characters takes two bytes.
    QTest::newRow("gbk file")
        << Place::File << bytes("[TXT]\r\n1=http://a/\xD6\xD0\xCE\xC4\r\n[Time]\r\n1=60\r\n")
        << QStringList{QStringLiteral("http://a/中文"), "a2", "a3", "a4", "a5", "a6", "a7", "a8"}
        << QStringList{"60", "t2", "t3", "t4", "t5", "t6", "t7", "t8"};
    QTest::newRow("names in other case") << Place::File << bytes("[txt]\n8=x\n[TIME]\n8=5\n")
                                         << QStringList{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "x"}
                                         << QStringList{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "5"};
    QTest::newRow("missing file keeps the fields")
        << Place::Missing << QByteArray() << untouchedAddresses << untouchedIntervals;
    // Loading has no error to return, so an unreadable path gives the same result as a missing
    // one.
    QTest::newRow("directory named dot.ini keeps the fields")
        << Place::Directory << QByteArray() << untouchedAddresses << untouchedIntervals;
}

void SettingsPassesTest::slotTextsLoadUnchangedIntoTheFields()
{
    QFETCH(Place, place);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, intervals);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const settings::SlotTexts loaded =
            settings::slotTextsAtStartup(prepare(dir, place, file), placeholderTexts());

    QCOMPARE(addressesOf(loaded), addresses);
    QCOMPARE(intervalsOf(loaded), intervals);
}

void SettingsPassesTest::shutdownKeepsEverythingElseInTheFile_data()
{
    // Both routes must leave identical bytes, so the second of the two passes may not disturb what
    // the first one wrote.
    QTest::addColumn<bool>("atOnce");

    QTest::newRow("geometry pass, then slot text pass") << false;
    QTest::newRow("everything in one write") << true;
}

void SettingsPassesTest::shutdownKeepsEverythingElseInTheFile()
{
    QFETCH(bool, atOnce);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = prepare(dir, Place::File,
                                 bytes("; Torvelle settings\r\n\r\n[Form]\r\nTop=1\r\nLeft=2\r\n"
                                       "Maximized=0\r\n\r\n[Extra]\r\nTheme=dark\r\n\r\n"
                                       "[TXT]\r\n1=http://old\r\n; slot two is spare\r\n\r\n"));
    // The texts mix a plain address, an empty one, one with outer blanks and one containing an
    // equals sign, so that the writer's quoting shows in the expected file.
    const settings::SlotTexts texts =
            slotTexts({"http://one", "", " padded ", "a=b", "5", "6", "7", "8"},
                      {"30", "abc", "", "4", "5", "6", "7", "8"});

    if (atOnce) {
        QCOMPARE(settings::saveEverything(path, window, texts), std::nullopt);
    } else {
        QCOMPARE(settings::geometryAtShutdown(path, window), std::nullopt);
        QCOMPARE(settings::slotTextsAtShutdown(path, texts), std::nullopt);
    }

    // Existing keys change in place, and new ones go directly after the last key of their section:
    // Height and Width follow Maximized, and 2 to 8 come before the comment in [TXT]. The missing
    // [Time] section is added at the end. Outer blanks and the equals sign cause quoting; an empty
    // text is written bare, as 2=.
    QCOMPARE(readFile(path),
             bytes("; Torvelle settings\r\n\r\n[Form]\r\nTop=30\r\nLeft=40\r\nMaximized=0\r\n"
                   "Height=240\r\nWidth=320\r\n\r\n[Extra]\r\nTheme=dark\r\n\r\n"
                   "[TXT]\r\n1=http://one\r\n2=\r\n3=\" padded \"\r\n4=\"a=b\"\r\n5=5\r\n6=6\r\n"
                   "7=7\r\n8=8\r\n; slot two is spare\r\n\r\n"
                   "[Time]\r\n1=30\r\n2=abc\r\n3=\r\n4=4\r\n5=5\r\n6=6\r\n7=7\r\n8=8\r\n"));
}

void SettingsPassesTest::shutdownFailuresReturnTheirMessage_data()
{
    QTest::addColumn<QString>("pass");

    QTest::newRow("geometry") << QStringLiteral("geometry");
    QTest::newRow("slot texts") << QStringLiteral("texts");
    QTest::newRow("everything") << QStringLiteral("everything");
}

void SettingsPassesTest::shutdownFailuresReturnTheirMessage()
{
    QFETCH(QString, pass);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A directory cannot be opened for writing as a file, whatever rights the user has, so all
    // three passes are sure to fail.
    const QString path = prepare(dir, Place::Directory);
    const settings::SlotTexts texts = placeholderTexts();

    settings::WriteError error;
    if (pass == u"geometry")
        error = settings::geometryAtShutdown(path, window);
    else if (pass == u"texts")
        error = settings::slotTextsAtShutdown(path, texts);
    else
        error = settings::saveEverything(path, window, texts);

    QCOMPARE(error, unableToWrite(path));
    // The failed save must not have removed the directory to make room for a file.
    QVERIFY(QFileInfo(path).isDir());
}

// A file holding all sixteen slot keys, so a close adds nothing.
QByteArray fullFile(const QByteArray &firstAddress, const QByteArray &notes)
{
    // Height and Width are left out on purpose: the tests using this run just the slot text pass,
    // which must not add them. The notes sit in a section the program has no fields for, so their
    // bytes show whether unrelated content survives.
    return "[Form]\r\nTop=206\r\nLeft=380\r\n"
        + testfiles::slotSections({firstAddress, "http://2", "http://3", "http://4", "http://5",
                                   "http://6", "http://7", "http://8"},
                                  {"10", "20", "30", "40", "50", "60", "70", "80"})
        + "[Notes]\r\nn=" + notes + "\r\n";
}

void SettingsPassesTest::untouchedBytesSurviveAStartAndAClose_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("shown"); // in address 1
    QTest::addColumn<QString>("typed"); // into address 8; null: nothing typed
    QTest::addColumn<QByteArray>("after");

    // Western code page 1252: neither UTF-8 nor GBK.
    const QByteArray latin1 = fullFile("caf\xE9", "\xE9t\xE9");
    // The byte E9 cannot be decoded here and is shown as U+FFFD. Writing that shown text back
    // would lose the byte, so a close has to leave the stored value alone when the field was not
    // changed.
    const QString cafe = QStringLiteral("caf\uFFFD");
    QTest::newRow("latin-1, nothing typed") << latin1 << cafe << QString() << latin1;
    // A single edited field must change its own line and nothing else. replace() works in place,
    // hence the copy.
    QTest::newRow("latin-1, one address typed")
        << latin1 << cafe << QStringLiteral("http://new")
        << QByteArray(latin1).replace("8=http://8", "8=http://new");
    // The last E9 of the notes stands before a line end and is no complete GBK pair. The address
    // must still be shown as Chinese, and the typed character must be stored in the file's
    // encoding, as CE C4, not as UTF-8.
    const QByteArray gbk = fullFile("\xD6\xD0\xCE\xC4", "\xE9t\xE9");
    const QString chinese = QStringLiteral("中文");
    QTest::newRow("gbk, nothing typed") << gbk << chinese << QString() << gbk;
    QTest::newRow("gbk, chinese typed")
        << gbk << chinese << QStringLiteral("文") << QByteArray(gbk).replace("8=http://8", "8=\xCE\xC4");
}

void SettingsPassesTest::untouchedBytesSurviveAStartAndAClose()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = prepare(dir, Place::File, before);
    settings::SlotTexts texts = settings::slotTextsAtStartup(path, placeholderTexts());
    // Checks what the user would see before closing, since the close has to compare against
    // exactly this text.
    QCOMPARE(texts.at(0).address, shown);
    // Null means that nobody typed, which differs from typing an empty text to clear the field.
    if (!typed.isNull())
        texts[7].address = typed;

    QCOMPARE(settings::slotTextsAtShutdown(path, texts), std::nullopt);
    QCOMPARE(readFile(path), after);
}

// The starting file decides the encoding that the save has to work with: none yet, GBK, or UTF-8
// with a byte order mark.
void SettingsPassesTest::fieldTextsSurviveAShutdownAndAStart_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("no file yet") << Place::Missing << QByteArray();
    QTest::newRow("gbk file") << Place::File << bytes("[TXT]\r\n1=\xD6\xD0\r\n");
    QTest::newRow("utf-8 file with bom") << Place::File << bytes("\xEF\xBB\xBF[Time]\n1=5\n");
}

void SettingsPassesTest::fieldTextsSurviveAShutdownAndAStart()
{
    QFETCH(Place, place);
    QFETCH(QByteArray, file);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = prepare(dir, place, file);
    // Each text holds something an INI reader could drop or misread: outer blanks and tabs,
    // quotes, a comment sign, a section bracket, an equals sign within an address, characters
    // beyond ASCII, or 3000 characters on one line.
    const QStringList addresses = {QStringLiteral(" http://lead"), QStringLiteral("trail\t"),
                                   QStringLiteral("\"quoted\""), QStringLiteral("'single"),
                                   QStringLiteral(";semi"), QStringLiteral("[bracket"),
                                   QStringLiteral("http://例子.中国/?q=中文"),
                                   QString(3000, u'w')};
    // GBK has no code for the emoji, so in the row with the GBK file the save must find another
    // way to keep it. The null second interval equals an empty one when compared.
    const QStringList intervals = {QStringLiteral("abc"), QString(), QStringLiteral("0x10"),
                                   QStringLiteral(" 5 "), QStringLiteral("\U0001F600"),
                                   QStringLiteral("="), QStringLiteral("'"), QStringLiteral("60")};
    QCOMPARE(settings::slotTextsAtShutdown(path, slotTexts(addresses, intervals)), std::nullopt);

    // The placeholders act as a check: had the save skipped the empty second interval, t2 would
    // come back in its place.
    const settings::SlotTexts loaded = settings::slotTextsAtStartup(path, placeholderTexts());
    QCOMPARE(addressesOf(loaded), addresses);
    QCOMPARE(intervalsOf(loaded), intervals);
}

void SettingsPassesTest::settingsFileLivesBesideTheExecutable()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString previous = QDir::currentPath();
    // The current directory is moved to an unrelated folder, so a path built from it would differ
    // from the executable's folder.
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    const QString path = settings::settingsPath();
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the process in a folder that is about to be deleted.
    QDir::setCurrent(previous);

    QCOMPARE(path, QCoreApplication::applicationDirPath() + QStringLiteral("/dot.ini"));
    QCOMPARE(settings::settingsPathIn(QStringLiteral("/opt/torvelle")),
             QStringLiteral("/opt/torvelle/dot.ini"));
    // A trailing slash must not lead to a doubled one in the result.
    QCOMPARE(settings::settingsPathIn(QStringLiteral("/opt/torvelle/")),
             QStringLiteral("/opt/torvelle/dot.ini"));
}

QTEST_GUILESS_MAIN(SettingsPassesTest)
#include "tst_settingspasses.moc"
