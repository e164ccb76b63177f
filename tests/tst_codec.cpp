// Detection and conversion of settings file bytes: UTF-8 when valid, GBK otherwise.
#include "settings/codec.h"

#include <QTest>

using settings::Encoding;

namespace {

// Byte strings with embedded NULs need their length from the literal.
template<std::size_t N>
QByteArray bytes(const char (&literal)[N])
{
    // N counts the closing NUL of the literal, so one is taken off: for "a\0b" N is 4 and the
    // result has 3 bytes. Built from the pointer alone, it would end at the first NUL and hold
    // just "a".
    return QByteArray(literal, qsizetype(N - 1));
}

// In UTF-8 these are E4 B8 AD and E6 96 87, in GBK D6 D0 and CE C4; the rows below spell out these
// bytes.
const QString chinese = QStringLiteral("中文");
// Outside the 16-bit range: two UTF-16 units, four bytes in UTF-8, and no GBK code at all.
const QString emoji = QStringLiteral("\U0001F600");

} // namespace

// Decoding finds the encoding from the bytes themselves: a byte order mark decides first, then
// valid UTF-8, and GBK takes the rest. Encoding goes the other way with a given encoding and
// refuses a text that would read back differently. The tests cover each direction, the round trip,
// and the decoding of parts whose encoding is already known.
class CodecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bytesAreReadInTheEncodingTheyAreValidIn_data();
    void bytesAreReadInTheEncodingTheyAreValidIn();
    void malformedUtf8IsTakenForGbk_data();
    void malformedUtf8IsTakenForGbk();
    void textComesBackFromItsEncoding_data();
    void textComesBackFromItsEncoding();
    void gbkWritesTheLegacyBytes();
    void partsDecodeExactlyOrNotAtAll_data();
    void partsDecodeExactlyOrNotAtAll();
    void gbkRefusesTextThatWouldNotReadBack_data();
    void gbkRefusesTextThatWouldNotReadBack();
};

void CodecTest::bytesAreReadInTheEncodingTheyAreValidIn_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("encoding");

    // No bytes are valid UTF-8 too, so an empty file does not count as GBK.
    QTest::newRow("empty") << QByteArray() << QString() << Encoding::Utf8;
    QTest::newRow("ascii is utf-8")
        << bytes("[Form]\r\nTop=1\r\n") << QStringLiteral("[Form]\r\nTop=1\r\n") << Encoding::Utf8;
    QTest::newRow("utf-8 chinese") << bytes("1=\xE4\xB8\xAD\xE6\x96\x87") << QStringLiteral("1=") + chinese
                                   << Encoding::Utf8;
    QTest::newRow("utf-8 emoji") << bytes("\xF0\x9F\x98\x80") << emoji << Encoding::Utf8;
    QTest::newRow("bom is taken off") << bytes("\xEF\xBB\xBF[A]") << QStringLiteral("[A]")
                                      << Encoding::Utf8WithBom;
    // The second mark stays in the text as U+FEFF.
    QTest::newRow("only the first bom is the mark")
        << bytes("\xEF\xBB\xBF\xEF\xBB\xBF" "a") << QStringLiteral("\uFEFF" "a")
        << Encoding::Utf8WithBom;
    // The mark outweighs the check for valid UTF-8: the byte FF becomes U+FFFD and the encoding
    // does not fall back to GBK.
    QTest::newRow("bom before damaged utf-8 stays utf-8")
        << bytes("\xEF\xBB\xBF[A]\xFF") << QStringLiteral("[A]\uFFFD") << Encoding::Utf8WithBom;
    // The expected text is built with its length, 3, because it holds a NUL.
    QTest::newRow("nul bytes are text") << bytes("a\0b") << QString::fromUtf16(u"a\0b", 3)
                                        << Encoding::Utf8;
    // D6 opens a two-byte sequence in UTF-8, but D0 cannot continue it, so the input is not UTF-8
    // and GBK is used.
    QTest::newRow("gbk chinese") << bytes("1=\xD6\xD0\xCE\xC4") << QStringLiteral("1=") + chinese
                                 << Encoding::Gbk;
    // In UTF-8 a lone 80 is a stray continuation byte; as GBK it is read as the euro sign.
    QTest::newRow("gbk euro sign") << bytes("\x80") << QStringLiteral("\u20AC") << Encoding::Gbk;
    QTest::newRow("gbk invalid byte is replaced")
        << bytes("\xFF\xD6\xD0") << QStringLiteral("\uFFFD中") << Encoding::Gbk;
    QTest::newRow("gbk lead byte at the end is replaced")
        << bytes("A\x81") << QStringLiteral("A\uFFFD") << Encoding::Gbk;
    // 81 opens a two-byte character, but a line feed cannot be its second byte. Were it swallowed,
    // the two lines would run together and x=1 would be lost as an entry.
    QTest::newRow("gbk lead byte before a line feed keeps the line feed")
        << bytes("\x81\nx=1") << QStringLiteral("\uFFFD\nx=1") << Encoding::Gbk;
    // After the mark the pairs are 5B 00, 2D 4E and 0A 00, low byte first: the bracket, U+4E2D and
    // a line feed.
    QTest::newRow("utf-16 le with bom") << bytes("\xFF\xFE[\0-N\n\0") << QStringLiteral("[中\n")
                                        << Encoding::Utf16LE;
    QTest::newRow("utf-16 be with bom") << bytes("\xFE\xFF\0[N-\0\n") << QStringLiteral("[中\n")
                                        << Encoding::Utf16BE;
    // The literal is split because a hex escape would take the letter a as one more digit. The
    // last byte has no partner and becomes U+FFFD.
    QTest::newRow("utf-16 odd last byte is replaced")
        << bytes("\xFF\xFE" "a\0b") << QStringLiteral("a\uFFFD") << Encoding::Utf16LE;
    QTest::newRow("utf-16 without bom is 8-bit") << bytes("a\0") << QString::fromUtf16(u"a\0", 2)
                                                 << Encoding::Utf8;
    QTest::newRow("gbk keeps nul bytes") << bytes("\xD6\xD0\0") << QString::fromUtf16(u"中\0", 2)
                                         << Encoding::Gbk;
}

void CodecTest::bytesAreReadInTheEncodingTheyAreValidIn()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, text);
    QFETCH(Encoding, encoding);

    const settings::DecodedText decoded = settings::decodeProfileBytes(input);
    QCOMPARE(decoded.text, text);
    QCOMPARE(decoded.encoding, encoding);
}

void CodecTest::malformedUtf8IsTakenForGbk_data()
{
    QTest::addColumn<QByteArray>("input");

    // C0 AF is the slash, 2F, spread over two bytes. UTF-8 allows only the shortest form.
    QTest::newRow("overlong slash") << bytes("\xC0\xAF");
    QTest::newRow("overlong three bytes") << bytes("\xE0\x80\xAF");
    // These bytes would give U+D800, half of a UTF-16 pair and not a character of its own.
    QTest::newRow("surrogate") << bytes("\xED\xA0\x80");
    // This would be U+110000, one past the last code point.
    QTest::newRow("above U+10FFFF") << bytes("\xF4\x90\x80\x80");
    QTest::newRow("truncated sequence at the end") << bytes("abc\xE4\xB8");
    QTest::newRow("lone continuation byte") << bytes("a\x80");
    // The bad byte comes after a full block of eight, so a check that steps over ASCII eight bytes
    // at a time still has to look at the rest.
    QTest::newRow("invalid after eight ascii bytes") << bytes("12345678\xFF");
}

void CodecTest::malformedUtf8IsTakenForGbk()
{
    QFETCH(QByteArray, input);

    QVERIFY(!settings::isValidUtf8(input.constData(), input.size()));
    QCOMPARE(settings::decodeProfileBytes(input).encoding, Encoding::Gbk);
}

void CodecTest::textComesBackFromItsEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<Encoding>("readBackAs");

    const QString file = QStringLiteral("[TXT]\r\n1=") + chinese + QStringLiteral("\r\n");
    QTest::newRow("chinese in utf-8") << file << Encoding::Utf8 << Encoding::Utf8;
    QTest::newRow("chinese with bom") << file << Encoding::Utf8WithBom << Encoding::Utf8WithBom;
    QTest::newRow("chinese in gbk") << file << Encoding::Gbk << Encoding::Gbk;
    QTest::newRow("emoji in utf-8") << emoji << Encoding::Utf8 << Encoding::Utf8;
    // ASCII has the same bytes in both encodings and nothing in the file tells them apart. This is
    // why the encoding read back has a column of its own.
    QTest::newRow("ascii in gbk is plain utf-8") << QStringLiteral("[A]\nx=1") << Encoding::Gbk
                                                 << Encoding::Utf8;
    // The mark is written even when no text follows, or the encoding would be lost.
    QTest::newRow("empty with bom") << QString() << Encoding::Utf8WithBom
                                    << Encoding::Utf8WithBom;
    // UTF-16 is recognised by its mark alone, so the encoder has to write one for these rows to
    // read back.
    QTest::newRow("emoji in utf-16 le") << file + emoji << Encoding::Utf16LE << Encoding::Utf16LE;
    QTest::newRow("emoji in utf-16 be") << file + emoji << Encoding::Utf16BE << Encoding::Utf16BE;
}

void CodecTest::textComesBackFromItsEncoding()
{
    QFETCH(QString, text);
    QFETCH(Encoding, encoding);
    QFETCH(Encoding, readBackAs);

    const std::optional<QByteArray> encoded = settings::encodeProfileText(text, encoding);
    // No value means that the text was refused; the check has to come before the result is used.
    QVERIFY(encoded);
    const settings::DecodedText decoded = settings::decodeProfileBytes(*encoded);
    QCOMPARE(decoded.text, text);
    QCOMPARE(decoded.encoding, readBackAs);
}

void CodecTest::gbkWritesTheLegacyBytes()
{
    // The euro sign goes out as the single byte 80, the same byte that the reading rows turn into
    // it.
    QCOMPARE(settings::encodeProfileText(QStringLiteral("1=") + chinese + QStringLiteral("\u20AC"), Encoding::Gbk),
             bytes("1=\xD6\xD0\xCE\xC4\x80"));
}

void CodecTest::partsDecodeExactlyOrNotAtAll_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<std::optional<QString>>("text");

    // No value: the bytes do not fit the given encoding completely.
    const std::optional<QString> none;
    QTest::newRow("ascii") << bytes("1=a") << Encoding::Gbk << std::optional(QStringLiteral("1=a"));
    QTest::newRow("gbk") << bytes("\xD6\xD0") << Encoding::Gbk << std::optional(chinese.left(1));
    // E9 opens a two-byte character and nothing follows it.
    QTest::newRow("latin-1 is no gbk") << bytes("caf\xE9") << Encoding::Gbk << none;
    // The encoding is given here, not detected, and a part of a file carries no mark even when its
    // file has one.
    QTest::newRow("utf-8") << bytes("\xE4\xB8\xAD") << Encoding::Utf8WithBom
                           << std::optional(chinese.left(1));
    QTest::newRow("damaged utf-8") << bytes("\xE4\xB8") << Encoding::Utf8 << none;
    // Three bytes are not a whole number of 16-bit units.
    QTest::newRow("odd utf-16") << bytes("a\0b") << Encoding::Utf16LE << none;
}

void CodecTest::partsDecodeExactlyOrNotAtAll()
{
    QFETCH(QByteArray, input);
    QFETCH(Encoding, encoding);
    QFETCH(std::optional<QString>, text);

    QCOMPARE(settings::decodeBytesExactly(input, encoding), text);
    // Where exact decoding succeeds, the lenient one has to give the same text; they may differ
    // only on damaged input.
    if (text)
        QCOMPARE(settings::decodeBytes(input, encoding), *text);
}

void CodecTest::gbkRefusesTextThatWouldNotReadBack_data()
{
    QTest::addColumn<QString>("text");

    // The Chinese part alone could be written, but one character without a GBK code refuses the
    // whole text.
    QTest::newRow("emoji") << chinese + emoji;
    // 聽 is C2 A0 in GBK: valid UTF-8 (a no-break space) on the next read.
    QTest::newRow("gbk bytes that pass for utf-8") << QStringLiteral("x=聽");
    QTest::newRow("replacement character") << QStringLiteral("\uFFFD");
}

void CodecTest::gbkRefusesTextThatWouldNotReadBack()
{
    QFETCH(QString, text);

    QCOMPARE(settings::encodeProfileText(text, Encoding::Gbk), std::nullopt);
}

QTEST_GUILESS_MAIN(CodecTest)
#include "tst_codec.moc"
