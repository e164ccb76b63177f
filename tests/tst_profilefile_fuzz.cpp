// Random and damaged files through the reader and writer: nothing may crash or hang, every
// value written reads back, every other value stays as it was, every line not written
// keeps its bytes.
#include "settings/profilefile.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using settings::ProfileFile;

namespace {

// Names one value by the section and key name that ProfileFile::value() and setValue() take.
struct Key
{
    QString section;
    QString name;
};

// Builds 20 keys: four in Form, then slots 1 to 8 in TXT and in Time. The order is fixed, so
// roundTripProblem() can keep its expected and written lists parallel to this one by index.
QList<Key> knownKeys()
{
    QList<Key> keys;
    for (const char *name : {"Top", "Left", "Height", "Width"})
        keys.append({QStringLiteral("Form"), QString::fromLatin1(name)});
    for (const char *section : {"TXT", "Time"}) {
        for (int slot = 1; slot <= 8; ++slot)
            keys.append({QString::fromLatin1(section), QString::number(slot)});
    }
    return keys;
}

// Pieces that mean something to the parser or the codec.
const QList<QByteArray> bytePieces = {
    "[", "]", "=", ";", "\"", "'", " ", "\t", "\r", "\n", "\r\n", QByteArray(1, '\0'),
    "[Form]", "[TXT]", "[Time]", "Form", "TXT", "Time", "Top", "Left", "1", "8", "x",
    "\x81", "\xD6\xD0", "\xFF", "\x80", "\xEF\xBB\xBF", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xC0\xAF"};

// Texts to write. Several contain line breaks or a NUL, which withoutBreaks() drops from the
// expected value, and the last tries to smuggle in a second section and key.
const QStringList textPieces = {
    QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("\""),
    QStringLiteral("'"), QStringLiteral(";"), QStringLiteral("="), QStringLiteral("["),
    QStringLiteral("]"), QStringLiteral("\r"), QStringLiteral("\n"), QString(QChar(u'\0')),
    QStringLiteral("中"), QStringLiteral("\U0001F600"), QStringLiteral("聽"),
    QStringLiteral("\uFFFD"), QStringLiteral("\uFEFF"), QStringLiteral("http://x/?a=b"),
    QStringLiteral("[Form]\r\nTop=9")};

// The x key in [Extra] is outside knownKeys(), so only the comparison of lines in linesLost()
// notices if it is damaged.
const QByteArray realFile = "; Torvelle\r\n[Form]\r\nTop=120\r\nLeft=-8\r\nHeight=600\r\n"
                            "Width=800\r\n\r\n[TXT]\r\n1=http://one.example/?a=b\r\n"
                            "2=\"  spaced \"\r\n3=\r\n[Extra]\r\nx=y\r\n[Time]\r\n1=30\r\n2=abc\r\n";
// The bytes D6 D0 are not valid UTF-8, because D6 opens a two-byte sequence and D0 is not a
// continuation byte.
const QByteArray gbkFile = "[TXT]\r\n1=http://a/\xD6\xD0\xCE\xC4\r\n2=\xD6\xD0\r\n[Time]\r\n1=5\r\n";
const QByteArray bomFile = "\xEF\xBB\xBF[Form]\nTop=1\n[TXT]\n1=\xE4\xB8\xAD\n";

enum class Source { UniformBytes, SyntaxPieces, Mutated };

QByteArray uniformBytes(QRandomGenerator &random)
{
    // The length is 0 to 599, so empty files occur. The loop below fills each byte before the
    // array is read.
    QByteArray bytes(random.bounded(600), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

QByteArray syntaxPieces(QRandomGenerator &random)
{
    QByteArray bytes;
    const int count = random.bounded(120);
    for (int i = 0; i < count; ++i)
        bytes += bytePieces.at(random.bounded(bytePieces.size()));
    return bytes;
}

// Takes its own copy of the bytes, so the caller's base file stays intact for the next case, and
// applies 1 to 8 edits, each to the result of the one before.
QByteArray mutated(QByteArray bytes, QRandomGenerator &random)
{
    const int edits = 1 + random.bounded(8);
    for (int i = 0; i < edits; ++i) {
        // The extra 1 allows a position just past the end and keeps the bound positive when
        // earlier edits have emptied the array.
        const int at = random.bounded(int(bytes.size()) + 1);
        switch (random.bounded(4)) {
        case 0:
            bytes.insert(at, bytePieces.at(random.bounded(bytePieces.size())));
            break;
        case 1:
            bytes.remove(at, 1 + random.bounded(8));
            break;
        case 2:
            // The position may equal the size, where insert appends and remove does nothing, but
            // indexing would be out of range.
            if (at < bytes.size())
                bytes[at] = char(random.bounded(256));
            break;
        default:
            // Copies up to 39 bytes from elsewhere in the file, which can produce duplicate keys
            // and sections; mid() returns fewer bytes near the end.
            bytes.insert(at, bytes.mid(random.bounded(int(bytes.size()) + 1), random.bounded(40)));
            break;
        }
    }
    return bytes;
}

QString randomText(QRandomGenerator &random)
{
    QString text;
    const int count = random.bounded(12);
    for (int i = 0; i < count; ++i)
        text += textPieces.at(random.bounded(textPieces.size()));
    // About one text in twenty gets a tail of up to 2999 characters, to exercise long values.
    if (random.bounded(20) == 0)
        text += QString(random.bounded(3000), u'w');
    return text;
}

// Gives the value expected back after text is written: "[Form]\r\nTop=9" becomes "[Form]Top=9",
// which must stay a single value.
QString withoutBreaks(QString text)
{
    text.removeIf([](QChar c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
    return text;
}

// The lines of a file, each with its one line break (CR LF, CR or LF) if it has one.
QList<QByteArray> linesOf(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        // Steps onto the LF so that CR LF ends one line, not two. For "a\r\nb", i moves from 1 to
        // 2, the line is 3 bytes long and the next starts at 3.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        lines.append(bytes.sliced(start, i + 1 - start).toByteArray());
        start = i + 1;
    }
    // Input that ends in a break adds no empty last line, and empty input gives no lines.
    if (start < bytes.size())
        lines.append(bytes.sliced(start).toByteArray());
    return lines;
}

bool isAscii(QByteArrayView bytes)
{
    // The cast matters where char is signed, since bytes from 0x80 up would then be negative and
    // pass the test.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// Lines of the input that the output lacks, counted with repeats. A file that had to leave
// GBK may convert its decodable non-ASCII lines; every other line must be there.
qsizetype linesLost(const ProfileFile &original, const QByteArray &input,
                    const ProfileFile &edited, const QByteArray &output)
{
    // Each mark is skipped according to its own file's encoding, so a mark does not make the first
    // line look changed.
    const QByteArrayView inputBody = QByteArrayView(input).sliced(
        settings::byteOrderMark(original.encoding()).size());
    const QByteArrayView outputBody = QByteArrayView(output).sliced(
        settings::byteOrderMark(edited.encoding()).size());
    const bool converted = original.encoding() != edited.encoding();

    // Counts copies of each output line, so repeats must be matched one for one: two equal input
    // lines with one left in the output count as one lost.
    QHash<QByteArray, qsizetype> available;
    for (const QByteArray &line : linesOf(outputBody))
        ++available[line];
    qsizetype lost = 0;
    for (const QByteArray &line : linesOf(inputBody)) {
        if (converted && !isAscii(line)
            && settings::decodeBytesExactly(line, settings::Encoding::Gbk))
            continue;
        if (available.value(line) > 0)
            --available[line];
        else
            ++lost;
    }
    return lost;
}

// Shows a missing value differently from an empty one and cuts long values to 80 characters to
// keep failure messages readable.
QString describe(const std::optional<QString> &value)
{
    return value ? u'"' + value->left(80) + u'"' : QStringLiteral("(missing)");
}

// Reads, writes some keys, reads again; returns what went wrong, or nothing.
QString roundTripProblem(const QByteArray &input, QRandomGenerator &random)
{
    const QList<Key> keys = knownKeys();
    // The reader's own answers are the reference here, so this checks that values are preserved,
    // not that damaged input was parsed in a particular way.
    const ProfileFile original = ProfileFile::fromBytes(input);
    QList<std::optional<QString>> expected;
    for (const Key &key : keys)
        expected.append(original.value(key.section, key.name));

    ProfileFile edited = original;
    qsizetype changed = 0;
    QList<bool> written(keys.size(), false);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (random.bounded(3) != 0)
            continue;
        const QString text = randomText(random);
        // Must run before setValue(), while the old value is still there. A missing value differs
        // from an empty text, so writing an empty text to a missing key counts as a change.
        if (edited.value(keys[i].section, keys[i].name) != withoutBreaks(text))
            ++changed;
        edited.setValue(keys[i].section, keys[i].name, text);
        expected[i] = withoutBreaks(text);
        written[i] = true;
        // Later writes must not disturb what earlier ones left in memory.
        if (edited.value(keys[i].section, keys[i].name) != expected[i])
            return QStringLiteral("in memory %1/%2").arg(keys[i].section, keys[i].name);
    }

    const QByteArray output = edited.toBytes();
    // Each changed value rewrites at most its own line; a last line may gain its break.
    const qsizetype lost = linesLost(original, input, edited, output);
    // UTF-16 is left out because linesOf() splits at single bytes, which there are only halves of
    // code units. With two changed values, up to three lines may be lost.
    if (!settings::isUtf16(original.encoding()) && lost > changed + 1)
        return QStringLiteral("%1 lines not written changed, %2 values were").arg(lost).arg(changed);

    const ProfileFile reread = ProfileFile::fromBytes(output);
    const bool leftGbk = original.encoding() != edited.encoding();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const std::optional<QString> actual = reread.value(keys[i].section, keys[i].name);
        // Bytes that did not decode as GBK are kept and read as UTF-8 once the file is.
        if (leftGbk && !written[i] && expected[i] && expected[i]->contains(QChar::ReplacementCharacter))
            continue;
        // All texts go into one arg() call, so a percent sign inside a value is not taken for a
        // placeholder.
        if (actual != expected[i])
            return QStringLiteral("%1/%2 read back %3, expected %4")
                .arg(keys[i].section, keys[i].name, describe(actual), describe(expected[i]));
    }
    // Nothing was set on reread, so writing it must be a fixed point.
    if (reread.toBytes() != output)
        return QStringLiteral("written file does not write back the same bytes");
    return {};
}

} // namespace

class ProfileFileFuzzTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void randomFilesKeepEveryValueWrittenAndEveryOther_data();
    void randomFilesKeepEveryValueWrittenAndEveryOther();
};

void ProfileFileFuzzTest::randomFilesKeepEveryValueWrittenAndEveryOther_data()
{
    // The column names and types must match the QFETCH calls in the test function.
    QTest::addColumn<Source>("source");
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("cases");

    // The first two rows leave base empty because their sources do not use it. The u suffix gives
    // the seed the unsigned type of its column.
    QTest::newRow("uniform random bytes") << Source::UniformBytes << QByteArray() << 11u << 1500;
    QTest::newRow("random syntax pieces") << Source::SyntaxPieces << QByteArray() << 12u << 1500;
    QTest::newRow("mutated utf-8 file") << Source::Mutated << realFile << 13u << 1000;
    QTest::newRow("mutated gbk file") << Source::Mutated << gbkFile << 14u << 1000;
    QTest::newRow("mutated utf-8 file with bom") << Source::Mutated << bomFile << 15u << 500;
}

void ProfileFileFuzzTest::randomFilesKeepEveryValueWrittenAndEveryOther()
{
    QFETCH(Source, source);
    QFETCH(QByteArray, base);
    QFETCH(quint32, seed);
    QFETCH(int, cases);

    // One seeded generator supplies both the files and the writes, so a row repeats exactly on
    // each run. Adding or removing a draw anywhere shifts everything after it, and a failing case
    // needs the earlier ones run first to get the same writes.
    QRandomGenerator random(seed);
    for (int i = 0; i < cases; ++i) {
        QByteArray input;
        switch (source) {
        case Source::UniformBytes:
            input = uniformBytes(random);
            break;
        case Source::SyntaxPieces:
            input = syntaxPieces(random);
            break;
        case Source::Mutated:
            input = mutated(base, random);
            break;
        }
        const QString problem = roundTripProblem(input, random);
        // The input is shown in hex because it may hold NULs and unprintable bytes. The problem
        // text goes in last, so percent signs in it are not replaced by a later arg(). The first
        // failure ends the row.
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("case %1 (%2): %3")
                                                   .arg(i)
                                                   .arg(QString::fromLatin1(input.toHex(' ')))
                                                   .arg(problem)));
    }
}

QTEST_GUILESS_MAIN(ProfileFileFuzzTest)
#include "tst_profilefile_fuzz.moc"
