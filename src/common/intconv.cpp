/*
 * Reads interval texts in one pass: blanks, sign, prefix and digits each move the same index on.
 * The digits build an unsigned magnitude, and the sign is applied only at the end. A refused text
 * gives no value, and invalidIntegerMessage() supplies the words to show for it.
 */
#include "common/intconv.h"

namespace common {

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

std::optional<qint32> parseInteger(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    // A sign or prefix with no digits after it, such as "-" or "0x", is no number.
    if (i >= n)
        return std::nullopt;

    // Accumulate in 64 bits; anything past 32 bits of magnitude is out of range anyway.
    quint64 magnitude = 0;
    const quint64 base = hex ? 16 : 10;
    // A decimal minus reaches one further: "-2147483648" passes, "2147483648" does not.
    const quint64 limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (; i < n; ++i) {
        const int digit = hex ? hexDigit(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + quint64(digit);
        // Tested after each digit, so the 64-bit product can never overflow however long the text
        // is.
        if (magnitude > limit)
            return std::nullopt;
    }

    // Hexadecimal is a 32-bit pattern read as signed; a minus negates it with wrap-around.
    const quint32 bits = quint32(magnitude);
    // Unsigned subtraction wraps: "-$FFFFFFFF" gives 0 - 0xFFFFFFFF = 1.
    return qint32(negative ? 0u - bits : bits);
}

QString invalidIntegerMessage(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

} // namespace common
