// Reading and writing profile text: matching rules, where writes land, exact round trips,
// encodings, atomic saves and hostile input.
#include "settings/profilefile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <QTemporaryFile>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using settings::Encoding;
using settings::ProfileFile;

namespace {

using testfiles::bytes;
using testfiles::kindOf;
using testfiles::makeFifo;
using testfiles::makeLink;
using testfiles::readFile;
using testfiles::unableToWrite;
using testfiles::writeFile;

// Lowers the file size limit for its lifetime, so a write fails as on a full disk.
class FileSizeLimit
{
public:
    // Restored by the destructor, so an object belongs in the smallest block around the write that
    // is to fail. The limit holds for the whole process, test output to files included.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it leaves
        // the write to fail with an error, which is what the test needs.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        // Only the soft limit goes down. The hard limit keeps its value, since an ordinary process
        // could not raise it again afterwards.
        lowered.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the handler returns, so no write can meet the low limit
        // with the default action in force.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

// \xD6 opens a two-byte sequence in UTF-8 but \xD0 cannot continue one, so these bytes are not
// UTF-8 and the file is read as GBK.
const QByteArray gbkFile = bytes("[TXT]\r\n1=\xD6\xD0\r\n"); // 1=中
// Neither UTF-8 nor GBK: Western code page 1252.
const QByteArray latin1File = bytes("[TXT]\r\n1=caf\xE9\r\n[Notes]\r\nn=\xE9t\xE9\r\n");

// Uses the encoder of the code under test, so the rows built with it check how a file is edited,
// not the encoding itself. Text that cannot be encoded gives an empty array.
QByteArray utf16(settings::Encoding encoding, const QString &text)
{
    return settings::encodeProfileText(text, encoding).value_or(QByteArray());
}

// Sends stderr to a temporary file for its lifetime.
class StderrCapture
{
public:
    // Works on the descriptor, so it catches output whether it goes through stdio or not. The
    // flush first sends text already buffered to the old place. If the file cannot be opened,
    // m_saved stays -1 and nothing is redirected.
    StderrCapture()
    {
        std::fflush(stderr);
        if (m_file.open()) {
            m_saved = dup(STDERR_FILENO);
            dup2(m_file.handle(), STDERR_FILENO);
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Ends the capture before reading, so the last buffered output is in the file. The duplicated
    // descriptor shares its position with the file, which therefore stands behind the written text
    // and has to be rewound.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Runs from both text() and the destructor; m_saved at -1 marks that there is nothing left to
    // undo. The flush must come before dup2, or buffered text would end up on the real stderr.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    // A copy of the original stderr descriptor while the capture runs, otherwise -1.
    int m_saved = -1;
};

// Fields of the corpus expectations: bytes outside 0x21..0x7E are written \xHH.
QByteArray unescaped(QStringView field)
{
    QByteArray result;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape takes four characters, so the last of them, at i + 3, must still be inside the
        // field. Anything shorter is copied as it stands.
        if (field[i] == u'\\' && i + 3 < field.size() && field[i + 1] == u'x') {
            result += char(field.sliced(i + 2, 2).toUInt(nullptr, 16));
            // Three here and one from the loop step over the whole escape: "\xD6" gives the byte
            // 0xD6 and reading goes on behind the 6.
            i += 3;
        } else {
            result += char(field[i].unicode());
        }
    }
    return result;
}

// The routines answered in code page 936.
QString fromCodePage936(QStringView field)
{
    return settings::decodeBytes(unescaped(field), settings::Encoding::Gbk);
}

} // namespace

class ProfileFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readingFindsTheFirstMatchAsWindowsDoes_data();
    void readingFindsTheFirstMatchAsWindowsDoes();
    void filesReadAsTheWindowsRoutinesReadThem_data();
    void filesReadAsTheWindowsRoutinesReadThem();
    void writingChangesOnlyWhatItMust_data();
    void writingChangesOnlyWhatItMust();
    void everySingleLineTextReadsBackExactly_data();
    void everySingleLineTextReadsBackExactly();
    void writingKeepsTheFileEncodingWhenItCan_data();
    void writingKeepsTheFileEncodingWhenItCan();
    void savedFileHoldsExactlyTheTextAndNoLeftovers();
    void leavingGbkIsLoggedOnceWhenSaved_data();
    void leavingGbkIsLoggedOnceWhenSaved();
    void failedSaveNamesTheFullPathAndLeavesTheOldEntryAlone_data();
    void failedSaveNamesTheFullPathAndLeavesTheOldEntryAlone();
    void oldFileStaysWholeWhenTheDiskFillsDuringSave();
    void directoryNamedLikeTheFileCountsAsNoFile();
    void savesGoThroughLinksToRegularFilesOnly_data();
    void savesGoThroughLinksToRegularFilesOnly();
    void readingNeverWaitsForAFifo_data();
    void readingNeverWaitsForAFifo();
    void hostileFilesGiveDefaultsOrTheFirstMatch_data();
    void hostileFilesGiveDefaultsOrTheFirstMatch();
};

void ProfileFileTest::readingFindsTheFirstMatchAsWindowsDoes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<std::optional<QString>>("expected");

    const QString form = QStringLiteral("Form");
    const QString top = QStringLiteral("Top");
    // Expected values are written in UTF-8 whatever the encoding of the row's file.
    const auto found = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // No value stands for a key that is not found, which differs from a key found with an empty
    // value.
    const std::optional<QString> missing;

    QTest::newRow("plain") << bytes("[Form]\r\nTop=5\r\n") << form << top << found("5");
    QTest::newRow("section name in other case") << bytes("[FORM]\nTop=5") << form << top << found("5");
    QTest::newRow("key name in other case") << bytes("[form]\ntOP=5") << form << top << found("5");
    QTest::newRow("first duplicate section wins")
        << bytes("[Form]\nTop=1\n[Form]\nTop=2\n") << form << top << found("1");
    QTest::newRow("later duplicate section is not searched")
        << bytes("[Form]\nLeft=1\n[form]\nTop=2\n") << form << top << missing;
    QTest::newRow("first duplicate key wins") << bytes("[Form]\nTop=1\ntop=2\n") << form << top
                                              << found("1");
    // Blanks go from both ends of the section name, the key and the value, but the one inside "5
    // x" stays.
    QTest::newRow("spaces and tabs around names and value")
        << bytes(" \t[ Form\t]\t\n \tTop\t = \t5 x \t\n") << form << top << found("5 x");
    QTest::newRow("double quotes are taken off") << bytes("[Form]\nTop=\"a b\"") << form << top
                                                 << found("a b");
    QTest::newRow("single quotes are taken off") << bytes("[Form]\nTop='a'") << form << top
                                                 << found("a");
    QTest::newRow("only one pair of quotes goes") << bytes("[Form]\nTop=\"\"a\"\"") << form << top
                                                  << found("\"a\"");
    QTest::newRow("mismatched quotes stay") << bytes("[Form]\nTop=\"a'") << form << top
                                            << found("\"a'");
    // One character cannot be both the opening and the closing quote, so nothing is taken off.
    QTest::newRow("a lone quote stays") << bytes("[Form]\nTop=\"") << form << top << found("\"");
    // Blanks are trimmed first and the quotes taken off afterwards, so the blanks between the
    // quotes survive. In the other order the quotes would not be found at the ends.
    QTest::newRow("blanks inside quotes stay") << bytes("[Form]\nTop= \" a\t\" ") << form << top
                                               << found(" a\t");
    QTest::newRow("comment line is skipped") << bytes("[Form]\n;Top=1\nTop=2") << form << top
                                             << found("2");
    QTest::newRow("indented comment line is skipped") << bytes("[Form]\n \t;Top=1\nTop=2") << form
                                                      << top << found("2");
    QTest::newRow("semicolon inside a value is text") << bytes("[Form]\nTop=1 ;2") << form << top
                                                      << found("1 ;2");
    // The key ends at the first equals sign; later ones belong to the value.
    QTest::newRow("equals inside a value is text")
        << bytes("[TXT]\n1=http://a/?b=c") << QStringLiteral("TXT") << QStringLiteral("1")
        << found("http://a/?b=c");
    QTest::newRow("bracket inside a value is text") << bytes("[Form]\nTop=[x]") << form << top
                                                    << found("[x]");
    QTest::newRow("text after the bracket is ignored") << bytes("[Form] old\nTop=5") << form << top
                                                       << found("5");
    QTest::newRow("missing bracket makes no header") << bytes("[Form \nTop=5") << form << top
                                                     << missing;
    // The first header is named "Form]", so its Top=5 is passed over and the second section
    // answers with 6.
    QTest::newRow("name runs to the last bracket") << bytes("[Form]]\nTop=5\n[Form]\nTop=6") << form
                                                   << top << found("6");
    QTest::newRow("missing bracket with other text is another name")
        << bytes("[Form x\nTop=5") << form << top << missing;
    QTest::newRow("keys before any section are never found")
        << bytes("Top=5\n[Form]\nLeft=1\n") << form << top << missing;
    // The bare "Top" is the first match for the name and ends the search without a value, so Top=5
    // below it is not reached.
    QTest::newRow("line without equals hides a later duplicate")
        << bytes("[Form]\nTop\nTop=5") << form << top << missing;
    QTest::newRow("line without equals alone") << bytes("[Form]\nTop 5\n") << form << top << missing;
    // Found but empty, so the fallback must not be used; the test checks this with its second
    // comparison.
    QTest::newRow("empty value is found") << bytes("[Form]\nTop=\n") << form << top << found("");
    QTest::newRow("next section ends the search") << bytes("[Form]\n[Other]\nTop=5") << form << top
                                                  << missing;
    QTest::newRow("missing section") << bytes("[Other]\nTop=5") << form << top << missing;
    QTest::newRow("header on the last line") << bytes("[Form]") << form << top << missing;
    QTest::newRow("crlf leaves no carriage return") << bytes("[Form]\r\nTop=5\r\n") << form << top
                                                    << found("5");
    // Were the mark left in the text, the first line would not begin with a bracket and the
    // section would be missed.
    QTest::newRow("bom does not hide the first section")
        << bytes("\xEF\xBB\xBF[Form]\r\nTop=5\r\n") << form << top << found("5");
    QTest::newRow("gbk text")
        << bytes("[TXT]\r\n1=\xD6\xD0\xCE\xC4\r\n") << QStringLiteral("txt") << QStringLiteral("1")
        << std::optional<QString>(QStringLiteral("中文"));
    QTest::newRow("chinese names match") << QStringLiteral("[表]\n键=值").toUtf8()
                                         << QStringLiteral("表") << QStringLiteral("键")
                                         << std::optional<QString>(QStringLiteral("值"));
}

void ProfileFileTest::readingFindsTheFirstMatchAsWindowsDoes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(std::optional<QString>, expected);

    const ProfileFile profile = ProfileFile::fromBytes(file);
    QCOMPARE(profile.value(section, key), expected);
    // The fallback may appear only where the first form gave no value, so a found empty string has
    // to come back empty.
    QCOMPARE(profile.value(section, key, QStringLiteral("fallback")),
             expected.value_or(QStringLiteral("fallback")));
}

// The corpus under data/profiles and what the Windows profile routines answered for it
// (expected.txt, made by tests/wine/profilecheck.c). A "set" goes through the bytes.
void ProfileFileTest::filesReadAsTheWindowsRoutinesReadThem_data()
{
    // One row for each file, not for each operation, because a "set" changes what the later lines
    // for the same file read.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("operations");

    QFile expected(QStringLiteral(TEST_DATA_DIR "/profiles/expected.txt"));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QMap<QString, QStringList> operations;
    // Keeps the files in the order of expected.txt, as the map sorts by name.
    QStringList order;
    for (QByteArray line : expected.readAll().split('\n')) {
        if (line.endsWith('\r')) // written on "Windows"
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QString operation = QString::fromLatin1(line);
        // The second word of the line, counted from 0: "get FILE SECTION KEY => ..." gives FILE.
        const QString fileName = operation.section(u' ', 1, 1);
        if (!operations.contains(fileName))
            order.append(fileName);
        operations[fileName].append(operation);
    }
    // Too few names means that the list was cut short or not understood, which would otherwise
    // pass with hardly any rows.
    QVERIFY(order.size() >= 10);
    for (const QString &fileName : order)
        QTest::newRow(qPrintable(fileName)) << fileName << operations.value(fileName);
}

void ProfileFileTest::filesReadAsTheWindowsRoutinesReadThem()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, operations);

    const QByteArray file = readFile(QStringLiteral(TEST_DATA_DIR "/profiles/") + fileName);
    QVERIFY(!file.isEmpty());
    ProfileFile profile = ProfileFile::fromBytes(file);
    for (const QString &operation : operations) {
        // "get FILE SECTION KEY => VALUE or (default)", "set FILE SECTION KEY VALUE => ok"
        const qsizetype arrow = operation.indexOf(QLatin1String(" => "));
        // Splitting at spaces works because a space inside a name or value is written \x20 in the
        // list.
        const QStringList fields = operation.left(arrow).split(u' ');
        const QString answer = operation.mid(arrow + 4);
        const QString section = fromCodePage936(fields.at(2));
        const QString key = fromCodePage936(fields.at(3));
        if (fields.at(0) == u"set") {
            profile.setValue(section, key, fromCodePage936(fields.at(4)));
            // The next line reads what a saved file would hold, not the state kept in memory.
            profile = ProfileFile::fromBytes(profile.toBytes());
            continue;
        }
        // Compared before the escapes are decoded; "(default)" means the routine found no value,
        // while an empty answer is a value that was found.
        const std::optional<QString> expected = answer == u"(default)"
            ? std::nullopt
            : std::optional(fromCodePage936(answer));
        QVERIFY2(profile.value(section, key) == expected,
                 qPrintable(operation + QStringLiteral(", read ")
                            + profile.value(section, key).value_or(QStringLiteral("(default)"))));
    }
}

void ProfileFileTest::writingChangesOnlyWhatItMust_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QString form = QStringLiteral("Form");
    const QString top = QStringLiteral("Top");
    const QString left = QStringLiteral("Left");

    QTest::newRow("value replaced where the key stands")
        << bytes("[Form]\r\nTop=1\r\nLeft=2\r\n") << form << top << QStringLiteral("9")
        << bytes("[Form]\r\nTop=9\r\nLeft=2\r\n");
    // Only the 1 changes: the key keeps its capitals, and the blanks before the key, around the
    // equals sign and after the value stay.
    QTest::newRow("key spelling and spacing kept")
        << bytes("[form]\n  TOP = 1  \n") << form << top << QStringLiteral("9")
        << bytes("[form]\n  TOP = 9  \n");
    // The quotes count as part of the old value. The new one needs none, so none are written.
    QTest::newRow("quoted old value replaced whole")
        << bytes("[Form]\nTop=\"1 2\"\n") << form << top << QStringLiteral("3")
        << bytes("[Form]\nTop=3\n");
    // The place is behind the last key line, not at the end of the section, so the blank line and
    // the note stay directly above [TXT].
    QTest::newRow("new key after the last key, before trailing comments")
        << bytes("[Form]\r\nTop=1\r\n\r\n; note\r\n[TXT]\r\n1=a\r\n") << form << left
        << QStringLiteral("2") << bytes("[Form]\r\nTop=1\r\nLeft=2\r\n\r\n; note\r\n[TXT]\r\n1=a\r\n");
    QTest::newRow("new key right after the header of a section without keys")
        << bytes("[Form]\r\n; note\r\n\r\n[TXT]\r\n") << form << top << QStringLiteral("1")
        << bytes("[Form]\r\nTop=1\r\n; note\r\n\r\n[TXT]\r\n");
    QTest::newRow("new section at the end")
        << bytes("; mine\r\n[A]\r\nx=1\r\n\r\n") << form << top << QStringLiteral("1")
        << bytes("; mine\r\n[A]\r\nx=1\r\n\r\n[Form]\r\nTop=1\r\n");
    // The last line is given a line break first; without it the new header would run on from "x=1"
    // and not be one.
    QTest::newRow("new section after a last line without line break")
        << bytes("[A]\r\nx=1") << form << top << QStringLiteral("1")
        << bytes("[A]\r\nx=1\r\n[Form]\r\nTop=1\r\n");
    QTest::newRow("new key after a last line without line break")
        << bytes("[Form]\nTop=1") << form << left << QStringLiteral("2")
        << bytes("[Form]\nTop=1\nLeft=2\n");
    // There is no line break to take as a model here, so CRLF is used, as in a new file.
    QTest::newRow("new key after a header without line break")
        << bytes("[Form]") << form << left << QStringLiteral("2") << bytes("[Form]\r\nLeft=2\r\n");
    // The final carriage return already ends the Top line, so Left follows directly without a
    // further break, and its own line ends in CRLF.
    QTest::newRow("carriage return at the very end is a line break")
        << bytes("[Form]\r\nTop=1\r") << form << left << QStringLiteral("2")
        << bytes("[Form]\r\nTop=1\rLeft=2\r\n");
    QTest::newRow("new section after a header without line break")
        << bytes("[TXT]") << form << top << QStringLiteral("1")
        << bytes("[TXT]\r\n[Form]\r\nTop=1\r\n");
    QTest::newRow("lf file stays lf") << bytes("[A]\nx=1\n") << QStringLiteral("a")
                                      << QStringLiteral("y") << QStringLiteral("2")
                                      << bytes("[A]\nx=1\ny=2\n");
    QTest::newRow("new file gets crlf") << QByteArray() << form << top << QStringLiteral("1")
                                        << bytes("[Form]\r\nTop=1\r\n");
    // The Top above the first header belongs to no section. Reading does not find it, so writing
    // must not change it but add one under [Form].
    QTest::newRow("key before any section is left alone")
        << bytes("Top=1\r\n[Form]\r\n") << form << top << QStringLiteral("2")
        << bytes("Top=1\r\n[Form]\r\nTop=2\r\n");
    // Writing goes to the section that reading finds first; a change in the second would not be
    // seen on the next start.
    QTest::newRow("first duplicate section takes the write")
        << bytes("[Form]\nTop=1\n[Form]\nTop=2\n") << form << top << QStringLiteral("3")
        << bytes("[Form]\nTop=3\n[Form]\nTop=2\n");
    QTest::newRow("first duplicate key takes the write")
        << bytes("[Form]\nTop=1\nTop=2\n") << form << top << QStringLiteral("3")
        << bytes("[Form]\nTop=3\nTop=2\n");
    QTest::newRow("name in other case is replaced, not added")
        << bytes("[FORM]\nTOP=1\n") << form << top << QStringLiteral("2") << bytes("[FORM]\nTOP=2\n");
    // An empty value leaves the key in place with nothing behind the equals sign, so it still
    // reads as found.
    QTest::newRow("empty value") << bytes("[Form]\nTop=1\n") << form << top << QString()
                                 << bytes("[Form]\nTop=\n");
    QTest::newRow("value with equals is quoted")
        << bytes("[TXT]\r\n") << QStringLiteral("TXT") << QStringLiteral("1")
        << QStringLiteral("http://a/?b=c") << bytes("[TXT]\r\n1=\"http://a/?b=c\"\r\n");
    // The breaks are dropped, which leaves a[Form]Top=9 on a single line, and the equals sign in
    // it brings the quotes.
    QTest::newRow("line breaks cannot inject a section")
        << bytes("[TXT]\r\n") << QStringLiteral("TXT") << QStringLiteral("1")
        << QStringLiteral("a\r\n[Form]\nTop=9\r") << bytes("[TXT]\r\n1=\"a[Form]Top=9\"\r\n");
    // The length is given because the literal has a NUL inside, and without it the string would
    // end after the "a".
    QTest::newRow("nul is dropped") << bytes("[TXT]\r\n") << QStringLiteral("TXT")
                                    << QStringLiteral("1") << QString::fromUtf16(u"a\0b", 3)
                                    << bytes("[TXT]\r\n1=ab\r\n");
    QTest::newRow("lone cr file is edited in place")
        << bytes("[Form]\rTop=206\rLeft=380\r[TXT]\r") << form << top << QStringLiteral("10")
        << bytes("[Form]\rTop=10\rLeft=380\r[TXT]\r");
    // With no line feed in the file, the new line takes the lone carriage return the other lines
    // end with.
    QTest::newRow("lone cr file gets cr for new lines")
        << bytes("[Form]\rTop=206\r[TXT]\r") << form << left << QStringLiteral("5")
        << bytes("[Form]\rTop=206\rLeft=5\r[TXT]\r");
    // Left stands on a line of its own behind the lone carriage return. Only its value changes,
    // and both kinds of line break stay as they were.
    QTest::newRow("stray cr inside a crlf line ends it")
        << bytes("[Form]\r\nTop=1\rLeft=2\r\n") << form << left << QStringLiteral("3")
        << bytes("[Form]\r\nTop=1\rLeft=3\r\n");
    // The bare "Top " is what reading matches first, so it takes the value and loses its trailing
    // blank. A value written to the later Top would stay hidden.
    QTest::newRow("key line without equals gets one")
        << bytes("[Form]\r\nTop \r\nTop=after\r\n") << form << top << QStringLiteral("4")
        << bytes("[Form]\r\nTop=4\r\nTop=after\r\n");
    // Without its bracket "[TXT" is an ordinary line of [Form], and the new key goes behind it as
    // behind a key.
    QTest::newRow("header without bracket belongs to the section before")
        << bytes("[Form]\r\n[TXT\r\n") << form << top << QStringLiteral("1")
        << bytes("[Form]\r\n[TXT\r\nTop=1\r\n");
    QTest::newRow("header named to its last bracket is another section")
        << bytes("[Form]]\r\nTop=1\r\n") << form << top << QStringLiteral("2")
        << bytes("[Form]]\r\nTop=1\r\n[Form]\r\nTop=2\r\n");
    // The vertical tab, the form feed and \x1A count as blanks here, so only the 1 between them is
    // replaced.
    QTest::newRow("blanks around the value stay")
        << bytes("[Form]\r\nTop=\v 1\f\x1A\r\n") << form << top << QStringLiteral("2")
        << bytes("[Form]\r\nTop=\v 2\f\x1A\r\n");
    // The old value is replaced up to the end of the line, so the NUL and "junk" behind it do not
    // stay after the 2.
    QTest::newRow("what follows a nul goes with the old value")
        << bytes("[Form]\nTop=1\0junk\n") << form << top << QStringLiteral("2")
        << bytes("[Form]\nTop=2\n");
    // The value already reads as 5, so the write changes nothing and the file's own quotes and
    // blanks stay.
    QTest::newRow("value as it reads keeps its quotes and blanks")
        << bytes("[Form]\r\n Top = \"5\" \r\n") << form << top << QStringLiteral("5")
        << bytes("[Form]\r\n Top = \"5\" \r\n");
    // The byte \xE9 cannot be decoded and reads as U+FFFD. Writing back the text just as it was
    // read must not replace the byte with that character.
    QTest::newRow("undecodable value as it reads keeps its bytes")
        << latin1File << QStringLiteral("TXT") << QStringLiteral("1")
        << QStringLiteral("caf\uFFFD") << latin1File;
    QTest::newRow("comments, blank lines and foreign entries survive")
        << bytes("; settings\r\n\r\n[Extra]\r\nColor=red\r\n\r\n[Form]\r\n;Top=7\r\nTop=1\r\n"
                 "Maximized=1\r\n\r\n[Extra]\r\nx=y\r\n")
        << form << left << QStringLiteral("4")
        << bytes("; settings\r\n\r\n[Extra]\r\nColor=red\r\n\r\n[Form]\r\n;Top=7\r\nTop=1\r\n"
                 "Maximized=1\r\nLeft=4\r\n\r\n[Extra]\r\nx=y\r\n");
}

void ProfileFileTest::writingChangesOnlyWhatItMust()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    ProfileFile profile = ProfileFile::fromBytes(before);
    profile.setValue(section, key, value);
    QCOMPARE(profile.toBytes(), after);
}

void ProfileFileTest::everySingleLineTextReadsBackExactly_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");

    const QByteArray utf8File = bytes("[Form]\r\nTop=1\r\n[TXT]\r\n1=old\r\n2=next\r\n");
    // For texts that must come back unchanged; the two rows at the end, whose line breaks are
    // dropped, name their result separately.
    const auto same = [&](const char *name, const QString &text, const QByteArray &file) {
        QTest::newRow(name) << file << text << text;
    };

    same("plain", QStringLiteral("http://example.com/page"), utf8File);
    // Reading trims blanks at the ends, so such a text survives only if it is written in quotes.
    same("leading spaces", QStringLiteral("  a"), utf8File);
    same("trailing tab", QStringLiteral("a\t"), utf8File);
    same("only blanks", QStringLiteral(" \t "), utf8File);
    // Reading takes one pair of quotes off, so the text's own pair needs a second one around it.
    same("double quotes at both ends", QStringLiteral("\"a\""), utf8File);
    same("single quotes at both ends", QStringLiteral("'a'"), utf8File);
    same("quote at the start", QStringLiteral("'a"), utf8File);
    same("quote at the end", QStringLiteral("a\""), utf8File);
    same("a lone quote", QStringLiteral("\""), utf8File);
    same("two quotes", QStringLiteral("\"\""), utf8File);
    same("quoted with blanks outside", QStringLiteral(" \"a\" "), utf8File);
    same("semicolon first", QStringLiteral(";a"), utf8File);
    same("equals", QStringLiteral("a=b"), utf8File);
    same("bracket first", QStringLiteral("[Form]"), utf8File);
    same("empty", QString(), utf8File);
    // The different last character shows a text cut short at the end, not just one of another
    // length.
    same("3000 characters", QString(2999, u'x') + u'y', utf8File);
    same("one million characters", QString(1'000'000, u'z'), utf8File);
    same("chinese in utf-8", QStringLiteral("中文"), utf8File);
    same("emoji in utf-8", QStringLiteral("\U0001F600"), utf8File);
    same("chinese in gbk", QStringLiteral("文中"), gbkFile);
    // GBK has no emoji, so this write also changes the encoding, and the texts must survive that
    // as well.
    same("emoji in gbk", QStringLiteral("\U0001F600"), gbkFile);
    same("quotes in gbk", QStringLiteral(" \"中\" "), gbkFile);
    QTest::newRow("carriage returns and line feeds dropped")
        << utf8File << QStringLiteral("a\r\nb\rc\n") << QStringLiteral("abc");
    QTest::newRow("line break before a section dropped")
        << utf8File << QStringLiteral("x\n[Form]\nTop=9") << QStringLiteral("x[Form]Top=9");
}

void ProfileFileTest::everySingleLineTextReadsBackExactly()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    QFETCH(QString, readBack);

    ProfileFile profile = ProfileFile::fromBytes(file);
    // Key 2 holds "next" in the UTF-8 file and is missing in the GBK one. Either way it has to
    // read the same after the writes.
    const std::optional<QString> neighbour = profile.value(QStringLiteral("TXT"), QStringLiteral("2"));
    profile.setValue(QStringLiteral("TXT"), QStringLiteral("1"), text);
    // Key 1 is in the files already and key 3 is not, so each text goes through both replacing a
    // value and adding a line.
    profile.setValue(QStringLiteral("TXT"), QStringLiteral("3"), text);

    const ProfileFile reread = ProfileFile::fromBytes(profile.toBytes());
    QCOMPARE(reread.value(QStringLiteral("TXT"), QStringLiteral("1")), readBack);
    QCOMPARE(reread.value(QStringLiteral("TXT"), QStringLiteral("3")), readBack);
    QCOMPARE(reread.value(QStringLiteral("TXT"), QStringLiteral("2")), neighbour);
}

void ProfileFileTest::writingKeepsTheFileEncodingWhenItCan_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("chinese text keeps a gbk file gbk")
        << gbkFile << QStringLiteral("文") << bytes("[TXT]\r\n1=\xD6\xD0\r\n2=\xCE\xC4\r\n");
    QTest::newRow("ascii text keeps a gbk file gbk")
        << gbkFile << QStringLiteral("a") << bytes("[TXT]\r\n1=\xD6\xD0\r\n2=a\r\n");
    // One character outside GBK converts the whole file: the old \xD6\xD0 becomes \xE4\xB8\xAD
    // too. Everything could be decoded, so no byte order mark is needed.
    QTest::newRow("emoji turns a gbk file into utf-8")
        << gbkFile << QStringLiteral("\U0001F600")
        << bytes("[TXT]\r\n1=\xE4\xB8\xAD\r\n2=\xF0\x9F\x98\x80\r\n");
    QTest::newRow("bom kept") << bytes("\xEF\xBB\xBF[TXT]\n1=a\n") << QStringLiteral("中")
                              << bytes("\xEF\xBB\xBF[TXT]\n1=a\n2=\xE4\xB8\xAD\n");
    QTest::newRow("utf-8 file stays utf-8") << bytes("[TXT]\n1=\xE4\xB8\xAD\n")
                                            << QStringLiteral("文")
                                            << bytes("[TXT]\n1=\xE4\xB8\xAD\n2=\xE6\x96\x87\n");
    // The line that cannot be decoded keeps its raw \xE9, and the ASCII value is the same bytes in
    // either encoding.
    QTest::newRow("latin-1 file keeps its bytes")
        << latin1File << QStringLiteral("a")
        << bytes("[TXT]\r\n1=caf\xE9\r\n2=a\r\n[Notes]\r\nn=\xE9t\xE9\r\n");
    // The new é is the GBK pair \xA8\xA6 while the old one stays \xE9, as lines that are not
    // written to keep their bytes.
    QTest::newRow("text typed into a latin-1 file is written as gbk")
        << latin1File << QStringLiteral("caf\u00E9")
        << bytes("[TXT]\r\n1=caf\xE9\r\n2=caf\xA8\xA6\r\n[Notes]\r\nn=\xE9t\xE9\r\n");
    // The \xD6\xD0 line is converted, but the lines with a lone \xE9 are copied as bytes. These
    // are not valid UTF-8, so the mark at the start has to say what the rest of the file is.
    QTest::newRow("leaving gbk keeps undecodable lines and adds a bom")
        << latin1File + bytes("x=\xD6\xD0\r\n") << QStringLiteral("\U0001F600")
        << bytes("\xEF\xBB\xBF[TXT]\r\n1=caf\xE9\r\n2=\xF0\x9F\x98\x80\r\n[Notes]\r\n"
                 "n=\xE9t\xE9\r\nx=\xE4\xB8\xAD\r\n");
    const QString utf16Text = QStringLiteral("[TXT]\r\n1=\u4E2D\r\n");
    const QString utf16After = utf16Text + QStringLiteral("2=\u6587\r\n");
    QTest::newRow("utf-16 le stays utf-16 le")
        << utf16(Encoding::Utf16LE, utf16Text) << QStringLiteral("文")
        << utf16(Encoding::Utf16LE, utf16After);
    QTest::newRow("utf-16 be stays utf-16 be")
        << utf16(Encoding::Utf16BE, utf16Text) << QStringLiteral("文")
        << utf16(Encoding::Utf16BE, utf16After);
    const QString unpaired = QStringLiteral("; ") + QChar(0xD800) + QStringLiteral("\r\n");
    // The comment is not a key, so the new line goes right behind the header. The half character
    // at the end of the file must stay last, as anything put behind it would be shifted by a byte.
    QTest::newRow("utf-16 keeps an odd last byte and unpaired surrogates")
        << utf16(Encoding::Utf16LE, QStringLiteral("[TXT]\r\n") + unpaired) + bytes("\x41")
        << QStringLiteral("b")
        << utf16(Encoding::Utf16LE, QStringLiteral("[TXT]\r\n2=b\r\n") + unpaired) + bytes("\x41");
    QTest::newRow("new file is utf-8 without bom")
        << QByteArray() << QStringLiteral("中") << bytes("[TXT]\r\n2=\xE4\xB8\xAD\r\n");
}

void ProfileFileTest::writingKeepsTheFileEncodingWhenItCan()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    ProfileFile profile = ProfileFile::fromBytes(before);
    // No row has a key 2 in [TXT], so this adds a line each time, and the encoding has to be
    // settled for new text.
    profile.setValue(QStringLiteral("TXT"), QStringLiteral("2"), value);
    QCOMPARE(profile.toBytes(), after);
}

void ProfileFileTest::savedFileHoldsExactlyTheTextAndNoLeftovers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    QVERIFY(writeFile(path, gbkFile));

    ProfileFile profile(path);
    QVERIFY(profile.existed());
    QCOMPARE(profile.path(), path);
    profile.setValue(QStringLiteral("TXT"), QStringLiteral("2"), QStringLiteral("文"));
    QCOMPARE(profile.save(), std::nullopt);

    QCOMPARE(readFile(path), bytes("[TXT]\r\n1=\xD6\xD0\r\n2=\xCE\xC4\r\n"));
    // Hidden entries are listed too, so a temporary file with a leading dot would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("dot.ini")});
    // Opened afresh from the disk, so the value does not come from the object that wrote it.
    QCOMPARE(ProfileFile(path).value(QStringLiteral("TXT"), QStringLiteral("2")),
             QStringLiteral("文"));
}

void ProfileFileTest::leavingGbkIsLoggedOnceWhenSaved_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("logged");

    QTest::newRow("text gbk can hold") << QStringLiteral("文") << false;
    QTest::newRow("emoji") << QStringLiteral("\U0001F600") << true;
}

void ProfileFileTest::leavingGbkIsLoggedOnceWhenSaved()
{
    QFETCH(QString, value);
    QFETCH(bool, logged);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    QVERIFY(writeFile(path, gbkFile));

    // Starts before the file is read, so a message at any point from reading to the second save is
    // counted.
    StderrCapture capture;
    ProfileFile profile(path);
    profile.setValue(QStringLiteral("TXT"), QStringLiteral("2"), value);
    const settings::WriteError first = profile.save();
    // Saved twice on purpose: the change of encoding is to be reported by one of the two saves,
    // not by each.
    const settings::WriteError second = profile.save();
    const QByteArray log = capture.text();

    QCOMPARE(first, std::nullopt);
    QCOMPARE(second, std::nullopt);
    QCOMPARE(ProfileFile(path).value(QStringLiteral("TXT"), QStringLiteral("2")), value);
    if (!logged) {
        QCOMPARE(log, QByteArray());
        return;
    }
    // One line break for two saves, and none at all in the row whose text fits GBK.
    QCOMPARE(log.count('\n'), 1);
    QVERIFY2(log.startsWith("torvelle: ") && log.endsWith('\n'), log.constData());
    QVERIFY2(log.contains("UTF-8"), log.constData());
}

void ProfileFileTest::failedSaveNamesTheFullPathAndLeavesTheOldEntryAlone_data()
{
    QTest::addColumn<bool>("parentIsAFile");
    QTest::addColumn<bool>("relative");

    QTest::newRow("directory named like the file") << false << false;
    QTest::newRow("parent is a regular file") << true << false;
    QTest::newRow("relative path is reported in full") << true << true;
}

void ProfileFileTest::failedSaveNamesTheFullPathAndLeavesTheOldEntryAlone()
{
    QFETCH(bool, parentIsAFile);
    QFETCH(bool, relative);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path;
    QString inside;
    if (parentIsAFile) {
        // The literal is in two parts because E is a hexadecimal digit and would be read as part
        // of the \x7F escape.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("app")), bytes("\x7F" "ELF")));
        path = dir.filePath(QStringLiteral("app/dot.ini"));
    } else {
        path = dir.filePath(QStringLiteral("dot.ini"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dot.ini")));
        // With a file inside, the directory cannot be removed as an empty one, and the content
        // shows whether it was touched.
        inside = path + QStringLiteral("/kept");
        QVERIFY(writeFile(inside, bytes("[Form]\r\nTop=1\r\n")));
    }
    // Kept before the path may be made relative, since the error has to name the full path in
    // either case.
    const QString absolute = path;
    const QString previousCurrent = QDir::currentPath();
    if (relative) {
        QVERIFY(QDir::setCurrent(dir.path()));
        path = QStringLiteral("app/dot.ini");
    }

    ProfileFile profile(path);
    profile.setValue(QStringLiteral("Form"), QStringLiteral("Top"), QStringLiteral("5"));
    const settings::WriteError error = profile.save();
    // Goes back before the comparisons, because a failed one returns at once and would leave later
    // tests in a directory that is removed.
    QDir::setCurrent(previousCurrent);

    QCOMPARE(error, unableToWrite(absolute));
    if (parentIsAFile) {
        QCOMPARE(readFile(dir.filePath(QStringLiteral("app"))), bytes("\x7F" "ELF"));
    } else {
        QVERIFY(QFileInfo(absolute).isDir());
        QCOMPARE(readFile(inside), bytes("[Form]\r\nTop=1\r\n"));
    }
    // The single entry is what was put there before the save, so nothing temporary was left
    // behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

void ProfileFileTest::oldFileStaysWholeWhenTheDiskFillsDuringSave()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    const QByteArray old = bytes("; mine\r\n[TXT]\r\n1=http://old.example\r\n");
    QVERIFY(writeFile(path, old));

    ProfileFile profile(path);
    // 8000 characters are well over the 4096 bytes allowed below, so the write is cut off part of
    // the way.
    profile.setValue(QStringLiteral("TXT"), QStringLiteral("1"), QString(8000, u'n'));
    // Declared outside the block so that the limit is lifted again before the results are read and
    // compared.
    settings::WriteError error;
    {
        FileSizeLimit limit(4096);
        if (!limit.isActive())
            QSKIP("the file size limit cannot be lowered here");
        error = profile.save();
    }

    QCOMPARE(error, unableToWrite(path));
    // The old text must be complete, which rules out writing over the file in place: that would
    // have emptied it before the failure.
    QCOMPARE(readFile(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("dot.ini")});
}

void ProfileFileTest::directoryNamedLikeTheFileCountsAsNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dot.ini")));
    // Something that looks like a setting lies inside the directory, and it must not be picked up.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("dot.ini/Form")), bytes("Top=5\n")));

    const ProfileFile profile(dir.filePath(QStringLiteral("dot.ini")));
    QVERIFY(!profile.existed());
    QCOMPARE(profile.value(QStringLiteral("Form"), QStringLiteral("Top")), std::nullopt);
    QVERIFY(!ProfileFile(dir.filePath(QStringLiteral("missing.ini"))).existed());
}

void ProfileFileTest::savesGoThroughLinksToRegularFilesOnly_data()
{
    // "target" is made as `made`; dot.ini is `links` links away from it (0: dot.ini is it,
    // -1: dot.ini is a link to itself).
    QTest::addColumn<QString>("made");
    QTest::addColumn<int>("links");
    QTest::addColumn<bool>("written");

    QTest::newRow("link to a regular file") << QStringLiteral("file") << 1 << true;
    QTest::newRow("link to a link to a regular file") << QStringLiteral("file") << 2 << true;
    // The link points at nothing yet, so saving has to create its target and not put a file in
    // place of the link.
    QTest::newRow("link to a file not made yet") << QStringLiteral("nothing") << 1 << true;
    QTest::newRow("fifo") << QStringLiteral("fifo") << 0 << false;
    QTest::newRow("link to a fifo") << QStringLiteral("fifo") << 1 << false;
    // The device rows are skipped where making a device node is refused, as it normally is for
    // ordinary users.
    QTest::newRow("device") << QStringLiteral("device") << 0 << false;
    QTest::newRow("link to a device") << QStringLiteral("device") << 1 << false;
    QTest::newRow("link to a link to a device") << QStringLiteral("device") << 2 << false;
    QTest::newRow("link to a directory") << QStringLiteral("directory") << 1 << false;
    // Following this link never comes to an end, so the save has to give up with an error and
    // leave the link as it is.
    QTest::newRow("link to itself") << QStringLiteral("nothing") << -1 << false;
}

void ProfileFileTest::savesGoThroughLinksToRegularFilesOnly()
{
    QFETCH(QString, made);
    QFETCH(int, links);
    QFETCH(bool, written);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target"));
    if (made == u"file") {
        QVERIFY(writeFile(target, bytes("; mine\r\n[Form]\r\nTop=1\r\n")));
    } else if (made == u"fifo") {
        QVERIFY(makeFifo(target));
    } else if (made == u"device") {
        // A null device of the test's own: a fault here must not replace the system's.
        if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("device nodes cannot be made here");
    } else if (made == u"directory") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
    }
    QString path = dir.filePath(QStringLiteral("dot.ini"));
    if (links == 0) {
        path = target;
    } else if (links == 1) {
        QVERIFY(makeLink(QStringLiteral("target"), path));
    } else if (links == 2) {
        // This link holds a full path and the next a relative one, so both forms have to be
        // resolved on the way to the target.
        QVERIFY(makeLink(target, dir.filePath(QStringLiteral("middle"))));
        QVERIFY(makeLink(QStringLiteral("middle"), path));
    } else {
        QVERIFY(makeLink(QStringLiteral("dot.ini"), path));
    }
    // Names with their kinds, taken before the save, so a link or fifo replaced by a regular file
    // of the same name is noticed.
    const QStringList before = testfiles::entriesWithKinds(dir.path());

    ProfileFile profile(path);
    // Only a regular file counts as existing, and links are followed to find out; a fifo, a device
    // or a link to nothing does not.
    QCOMPARE(profile.existed(), made == u"file");
    profile.setValue(QStringLiteral("Form"), QStringLiteral("Top"), QStringLiteral("5"));
    const settings::WriteError error = profile.save();

    if (written) {
        QCOMPARE(error, std::nullopt);
        QCOMPARE(readFile(target), made == u"file" ? bytes("; mine\r\n[Form]\r\nTop=5\r\n")
                                                   : bytes("[Form]\r\nTop=5\r\n"));
        // The links stay links; only the file at their end is new.
        QStringList expected = before;
        // Where the link pointed at nothing, the save adds one entry. It is appended at the end,
        // so the list is sorted again before it is compared.
        if (made == u"nothing")
            expected << QStringLiteral("target: file");
        expected.sort();
        QCOMPARE(testfiles::entriesWithKinds(dir.path()), expected);
    } else {
        // The error names the path the profile was opened with, not the target its links lead to.
        QCOMPARE(error, unableToWrite(path));
        // Nothing replaced, nothing left beside it.
        QCOMPARE(testfiles::entriesWithKinds(dir.path()), before);
    }
}

void ProfileFileTest::readingNeverWaitsForAFifo_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("fifo named like the file") << false;
    QTest::newRow("link to a fifo") << true;
}

void ProfileFileTest::readingNeverWaitsForAFifo()
{
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(throughLink ? QStringLiteral("pipe") : QStringLiteral("dot.ini"));
    QVERIFY(makeFifo(fifo));
    const QString path = dir.filePath(QStringLiteral("dot.ini"));
    if (throughLink)
        QVERIFY(makeLink(QStringLiteral("pipe"), path));

    // Opening a fifo for reading normally waits until a writer opens it. Reading on another thread
    // turns such a wait into a failed test after ten seconds, not a hanging one.
    auto reading = std::async(std::launch::async, [path] {
        const ProfileFile profile(path);
        return std::make_pair(profile.existed(), profile.value(QStringLiteral("Form"), QStringLiteral("Top")));
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Give the reader its end of file before failing, so the test itself ends.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        // Opened without waiting, the write end fails if no reader is there. If it opens, closing
        // it gives the waiting reader its end of file.
        if (writer >= 0)
            ::close(writer);
        // QFAIL returns from here, and the future of std::async waits in its destructor anyway, so
        // the reader must be released before this.
        reading.wait();
        QFAIL("reading dot.ini waited for a writer of the fifo");
    }
    const auto [existed, top] = reading.get();
    QVERIFY(!existed);
    QCOMPARE(top, std::nullopt);
    // The fifo must still be one: looking at it must not have replaced it.
    QCOMPARE(kindOf(fifo), QStringLiteral("fifo"));
}

void ProfileFileTest::hostileFilesGiveDefaultsOrTheFirstMatch_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<QString>>("top");

    const std::optional<QString> missing;
    const std::optional<QString> five = QStringLiteral("5");
    // The seed is fixed, so every run has the same bytes and a failure can be repeated.
    QRandomGenerator random(20240601);

    QByteArray binary(50 * 1024 * 1024, Qt::Uninitialized);
    // The array is filled in 32-bit words, so its size must be a multiple of four; 52428800 bytes
    // are 13107200 words.
    random.fillRange(reinterpret_cast<quint32 *>(binary.data()), binary.size() / 4);
    QTest::newRow("fifty megabytes of random bytes") << binary << missing;
    // The leading line feed puts the header on a line of its own whatever the last random byte is.
    QTest::newRow("form behind fifty megabytes of random bytes")
        << binary + bytes("\n[Form]\nTop=5\n") << five;
    binary.clear();

    QByteArray lines = bytes("[Form]\r\nTop=5\r\n[Filler]\r\n");
    // Five bytes repeated 10 × 1024 × 1024 times make the fifty megabytes.
    lines += QByteArray("k=v\r\n").repeated(10 * 1024 * 1024);
    QTest::newRow("fifty megabytes of key lines") << lines << five;
    lines.clear();

    QTest::newRow("fifty megabytes of line feeds")
        << bytes("[Form]\nTop=5") + QByteArray(50 * 1024 * 1024, '\n') << five;
    QTest::newRow("one megabyte line before the section")
        << QByteArray(1024 * 1024, 'x') + bytes("\n[Form]\nTop=5\n") << five;
    // The bracket is never closed, so the whole megabyte is no header and there is nothing to
    // find.
    QTest::newRow("one megabyte section name") << bytes("[") + QByteArray(1024 * 1024, 'F')
                                               << missing;
    // A NUL before the bracket or inside the name spoils the first two headers, so 7 and 6 are
    // passed over. In the third it comes behind the bracket, where text is ignored, and 5 is
    // found.
    QTest::newRow("nul bytes") << bytes("\0[Form]\nTop=7\n[Fo\0rm]\nTop=6\n[Form]\0\nTop=5\n") << five;
    QTest::newRow("nul bytes after the value") << bytes("[Form]\nTop=5\nLeft=\0\0\0\n") << five;
    QTest::newRow("duplicated sections") << bytes("[Form]\nTop=5\n[Form]\nTop=6\n[FORM]\n") << five;
    QTest::newRow("missing bracket") << bytes("[Form\nTop=5\n[TXT\n1=a\n") << missing;
    QTest::newRow("only a bracket") << bytes("[") << missing;
    QTest::newRow("keys before any section") << bytes("Top=6\nLeft=1\n") << missing;
    QTest::newRow("lone carriage returns") << bytes("[Form]\rTop=6\r[TXT]\r")
                                           << std::optional<QString>(QStringLiteral("6"));
}

void ProfileFileTest::hostileFilesGiveDefaultsOrTheFirstMatch()
{
    QFETCH(QByteArray, file);
    QFETCH(std::optional<QString>, top);

    ProfileFile profile = ProfileFile::fromBytes(file);
    QCOMPARE(profile.value(QStringLiteral("Form"), QStringLiteral("Top")), top);
    // Whatever these give is not compared; the reads only have to come to an end on such input.
    for (int slot = 1; slot <= 8; ++slot)
        profile.value(QStringLiteral("TXT"), QString::number(slot));

    // The writes meet sections that exist in some files and are missing in others, so both ways of
    // adding a key are used on the damaged text.
    profile.setValue(QStringLiteral("Form"), QStringLiteral("Left"), QStringLiteral("12"));
    // The blanks at the ends and the equals sign make this value depend on its quotes to come back
    // whole.
    profile.setValue(QStringLiteral("TXT"), QStringLiteral("1"), QStringLiteral(" a=b "));
    profile.setValue(QStringLiteral("Time"), QStringLiteral("1"), QStringLiteral("30"));

    const ProfileFile reread = ProfileFile::fromBytes(profile.toBytes());
    // Writing Left must not change what Top reads as, also where Top was missing and [Form] had to
    // be added.
    QCOMPARE(reread.value(QStringLiteral("Form"), QStringLiteral("Top")), top);
    QCOMPARE(reread.value(QStringLiteral("Form"), QStringLiteral("Left")), QStringLiteral("12"));
    QCOMPARE(reread.value(QStringLiteral("TXT"), QStringLiteral("1")), QStringLiteral(" a=b "));
    QCOMPARE(reread.value(QStringLiteral("Time"), QStringLiteral("1")), QStringLiteral("30"));
}

QTEST_GUILESS_MAIN(ProfileFileTest)
#include "tst_profilefile.moc"
