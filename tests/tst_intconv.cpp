// Interval texts: which forms are whole numbers, their values, and the refusal message.
#include "common/intconv.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks common::parseInteger and common::invalidIntegerMessage against tables of texts. A slot
// ending in _data fills a table, and Qt Test then runs the slot of the same name without that
// ending once per row, so the column names and types must agree between the two. The accepted and
// refused tables together mark out the grammar: leading spaces, one optional sign, an optional hex
// prefix, digits, and nothing after them.
class IntConvTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void message_data();
    void message();
};

void IntConvTest::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("value");

    QTest::newRow("plain") << u"30"_s << 30;
    QTest::newRow("leading space") << u" 30"_s << 30;
    QTest::newRow("many leading spaces") << u"    30"_s << 30;
    QTest::newRow("plus") << u"+30"_s << 30;
    QTest::newRow("minus") << u"-30"_s << -30;
    QTest::newRow("spaces then sign") << u"  -7"_s << -7;
    QTest::newRow("leading zero") << u"030"_s << 30;
    // The number of digits is no limit: these are 20, but the ten leading zeros add nothing and
    // the value still fits.
    QTest::newRow("many leading zeros") << u"00000000002147483647"_s << 2147483647;
    QTest::newRow("zero") << u"0"_s << 0;
    QTest::newRow("minus zero") << u"-0"_s << 0;
    QTest::newRow("max") << u"2147483647"_s << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int. Its magnitude is one above
    // the maximum, so the digits cannot be gathered in a qint32 and negated afterwards.
    QTest::newRow("min") << u"-2147483648"_s << qint32(-2147483647 - 1);

    QTest::newRow("dollar") << u"$1E"_s << 30;
    QTest::newRow("dollar lower case") << u"$1e"_s << 30;
    QTest::newRow("x") << u"x1E"_s << 30;
    QTest::newRow("X") << u"X1e"_s << 30;
    QTest::newRow("0x") << u"0x1E"_s << 30;
    QTest::newRow("0X") << u"0X1e"_s << 30;
    QTest::newRow("hex leading zeros") << u"$000000001E"_s << 30;
    QTest::newRow("hex after space and plus") << u" +$1E"_s << 30;
    QTest::newRow("minus dollar") << u"-$1E"_s << -30;
    QTest::newRow("minus 0x") << u"-0x1E"_s << -30;
    QTest::newRow("hex zero") << u"$0"_s << 0;
    QTest::newRow("hex max positive") << u"$7FFFFFFF"_s << 2147483647;
    // Hex digits give a 32-bit pattern, not a magnitude: $FFFFFFFF is -1, whereas decimal
    // 2147483648 is refused.
    QTest::newRow("hex all ones is -1") << u"$FFFFFFFF"_s << -1;
    QTest::newRow("hex sign bit") << u"$80000000"_s << qint32(-2147483647 - 1);
    // The sign is applied to the pattern modulo 2^32: negating 0x80000000 gives 0x80000000 again,
    // and in the next row -(-1) gives 1.
    QTest::newRow("minus hex min wraps") << u"-$80000000"_s << qint32(-2147483647 - 1);
    QTest::newRow("minus hex all ones") << u"-$FFFFFFFF"_s << 1;
}

void IntConvTest::accepted()
{
    QFETCH(QString, text);
    QFETCH(qint32, value);
    const std::optional<qint32> parsed = common::parseInteger(text);
    // A failed check returns from the test, so the dereference below is not reached without a
    // value.
    QVERIFY2(parsed.has_value(), qPrintable(text));
    QCOMPARE(*parsed, value);
}

void IntConvTest::refused_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("spaces only") << u"   "_s;
    // Spaces are skipped in front only, so trimming both ends of the text would break this row.
    QTest::newRow("trailing space") << u"30 "_s;
    QTest::newRow("trailing newline") << u"30\n"_s;
    QTest::newRow("leading tab") << u"\t30"_s;
    // Only U+0020 counts as a leading space; the tab above and this character do not.
    QTest::newRow("leading no-break space") << u"\u00A030"_s;
    QTest::newRow("space inside") << u"3 0"_s;
    QTest::newRow("space after sign") << u"+ 5"_s;
    QTest::newRow("sign alone") << u"-"_s;
    QTest::newRow("two signs") << u"+-5"_s;
    QTest::newRow("double minus") << u"--5"_s;
    QTest::newRow("decimal point") << u"5."_s;
    QTest::newRow("fraction") << u"1.5"_s;
    // Without a prefix the digits are decimal, so e is a stray letter here.
    QTest::newRow("exponent") << u"1e3"_s;
    QTest::newRow("letters") << u"abc"_s;
    QTest::newRow("digits then letter") << u"12a"_s;
    // QChar::isDigit accepts these digits too; the parser has to go by ASCII 0 to 9.
    QTest::newRow("full-width digits") << u"３０"_s;
    QTest::newRow("above max") << u"2147483648"_s;
    QTest::newRow("below min") << u"-2147483649"_s;
    QTest::newRow("far above max") << u"99999999999999999999"_s;
    QTest::newRow("dollar alone") << u"$"_s;
    QTest::newRow("x alone") << u"x"_s;
    QTest::newRow("0x alone") << u"0x"_s;
    QTest::newRow("0X alone") << u"0X"_s;
    QTest::newRow("minus dollar alone") << u"-$"_s;
    QTest::newRow("sign after dollar") << u"$-1"_s;
    QTest::newRow("space after dollar") << u"$ 1"_s;
    QTest::newRow("not a hex digit") << u"$1G"_s;
    QTest::newRow("two prefixes") << u"0x$1"_s;
    // Nine significant hex digits need 33 bits. $000000001E has ten digits and passes, as its
    // zeros do not count.
    QTest::newRow("hex over 32 bits") << u"$100000000"_s;
    QTest::newRow("hex trailing space") << u"$1E "_s;
}

void IntConvTest::refused()
{
    QFETCH(QString, text);
    const std::optional<qint32> parsed = common::parseInteger(text);
    QVERIFY2(!parsed.has_value(), qPrintable(u"'%1' gave %2"_s.arg(text).arg(parsed.value_or(0))));
}

void IntConvTest::message_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("word") << u"abc"_s << u"'abc' is not a valid integer value"_s;
    QTest::newRow("empty") << QString() << u"'' is not a valid integer value"_s;
    QTest::newRow("spaces kept") << u" 30 "_s << u"' 30 ' is not a valid integer value"_s;
    // The text must appear unchanged: a further arg() call after inserting it would replace the
    // markers it contains.
    QTest::newRow("placeholder-like text") << u"%1%2"_s << u"'%1%2' is not a valid integer value"_s;
}

void IntConvTest::message()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(common::invalidIntegerMessage(text), expected);
}

QTEST_APPLESS_MAIN(IntConvTest)
#include "tst_intconv.moc"
