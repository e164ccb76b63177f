/*
 * Turns settings bytes into text and back. decodeProfileBytes() settles the encoding, takes off
 * the byte order mark and decodes; handing the encoding it returns to encodeProfileText() puts the
 * same mark back. decodeBytes() replaces damaged input so that a file can still be read, while
 * decodeBytesExactly() gives no value for it. GBK passes through iconv with UTF-8 as the step
 * between, and UTF-16 is put together byte by byte here.
 */
#include "settings/codec.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace settings {

namespace {

constexpr char utf8Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype utf8BomSize = 3;
constexpr char replacementUtf8[] = "\xEF\xBF\xBD"; // U+FFFD
constexpr qsizetype replacementSize = 3;

// Unlike QString::fromUtf8, keeps a U+FEFF at the start: it is text, not a mark, once
// the file's own BOM has been taken off.
QString fromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// Owns one iconv conversion descriptor.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (isValid())
            iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool isValid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts everything; invalid or truncated input sequences are either replaced
    // (one byte at a time, so the loop always moves on) or make the call fail.
    std::optional<QByteArray> convert(QByteArrayView input, bool replaceInvalid)
    {
        QByteArray output;
        // A two-byte GBK character usually becomes three bytes of UTF-8, hence half as much again;
        // the 16 keeps the size above zero, so that doubling it always gains room.
        output.resize(input.size() + input.size() / 2 + 16);
        char *in = const_cast<char *>(input.constData());
        size_t inLeft = size_t(input.size());
        qsizetype written = 0;

        while (inLeft > 0) {
            // Worked out anew each round, because resize() may have moved the buffer.
            char *out = output.data() + written;
            size_t outLeft = size_t(output.size() - written);
            const size_t result = iconv(m_cd, &in, &inLeft, &out, &outLeft);
            // Counted even after an error: iconv has stored all that came before the offending
            // byte, and `in` now points at that byte.
            written = out - output.data();
            if (result != size_t(-1))
                break;

            if (errno == E2BIG) {
                output.resize(output.size() * 2);
            } else if ((errno == EILSEQ || errno == EINVAL) && replaceInvalid) {
                // The buffer holds at least 16 bytes, so doubling once is enough for the three
                // needed.
                if (output.size() - written < replacementSize)
                    output.resize(output.size() * 2);
                std::memcpy(output.data() + written, replacementUtf8, replacementSize);
                written += replacementSize;
                ++in;
                --inLeft;
            } else {
                return std::nullopt;
            }
        }
        output.truncate(written);
        return output;
    }

private:
    iconv_t m_cd;
};

std::optional<QString> decodeGbk(QByteArrayView bytes, bool replaceInvalid)
{
    Converter converter("UTF-8", "GBK");
    if (!converter.isValid()) // no GBK tables installed: still never fail
        return replaceInvalid ? std::optional(fromUtf8(bytes)) : std::nullopt;
    const std::optional<QByteArray> utf8 = converter.convert(bytes, replaceInvalid);
    if (!utf8)
        return std::nullopt;
    return fromUtf8(*utf8);
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

QString fromUtf16(QByteArrayView bytes, Encoding encoding)
{
    // Offset of the upper byte within each pair. For little-endian 41 00 it is 1, so the unit is
    // 0x00 << 8 | 0x41, the letter "A".
    const int high = encoding == Encoding::Utf16BE ? 0 : 1;
    // Halving leaves out an odd last byte; the callers deal with it.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    char16_t *units = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        units[i] = char16_t(uchar(bytes[2 * i + high]) << 8 | uchar(bytes[2 * i + 1 - high]));
    return text;
}

QByteArray toUtf16(QStringView text, Encoding encoding)
{
    const int high = encoding == Encoding::Utf16BE ? 0 : 1;
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        bytes[2 * i + high] = char(unit >> 8);
        bytes[2 * i + 1 - high] = char(unit & 0xFF);
    }
    return bytes;
}

// Gives no value when the text cannot be kept in GBK. The bytes C4 A3, for instance, are one
// Chinese character in GBK but also valid UTF-8 for U+0123, so the next read would show another
// text. Only the text is compared: plain ASCII is detected as UTF-8 on the way back and still
// passes.
std::optional<QByteArray> encodeGbk(const QString &text)
{
    Converter converter("GBK", "UTF-8");
    if (!converter.isValid())
        return std::nullopt;
    std::optional<QByteArray> bytes = converter.convert(text.toUtf8(), false);
    // Some GBK byte sequences are also valid UTF-8 and would change meaning on the next
    // read; a lone surrogate would not survive either. Only a faithful round trip counts.
    if (bytes && decodeProfileBytes(*bytes).text != text)
        return std::nullopt;
    return bytes;
}

} // namespace

// Strict check: the lead byte sets the length, the following bytes must be continuations, and the
// decoded value must be one that needs this length.
bool isValidUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    while (p < end) {
        // Settings files are mostly ASCII: skip it eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            // Copied because `p` may be unaligned. The mask finds a set top bit in any of the
            // eight bytes, whatever the machine's byte order.
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        // The skip can stop exactly at the end, where *p must not be read.
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t min;
        char32_t cp;
        // C0 and C1 are left out, since they could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte counts too: E4 BD at the end leaves 2 bytes where 3 are needed, and 2 <= 2
        // refuses it. This also keeps p[i] within the data.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // E0 80 80 decodes to 0, below its minimum of 0x800, and ED A0 80 to the surrogate 0xD800;
        // both are refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

Encoding detectEncoding(QByteArrayView bytes)
{
    // A mark says the encoding plainly; a damaged byte further on should not turn the
    // whole file, mark included, into GBK mojibake that hides the first section.
    for (const Encoding marked : {Encoding::Utf8WithBom, Encoding::Utf16LE, Encoding::Utf16BE}) {
        if (bytes.startsWith(byteOrderMark(marked)))
            return marked;
    }
    // Empty and pure ASCII data pass the check and so count as UTF-8.
    return isValidUtf8(bytes.data(), bytes.size()) ? Encoding::Utf8 : Encoding::Gbk;
}

QByteArrayView byteOrderMark(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8WithBom:
        return QByteArrayView(utf8Bom, utf8BomSize);
    case Encoding::Utf16LE:
        return QByteArrayView("\xFF\xFE", 2);
    case Encoding::Utf16BE:
        return QByteArrayView("\xFE\xFF", 2);
    case Encoding::Utf8:
    case Encoding::Gbk:
        break;
    }
    // An empty view lets callers slice off or prepend the mark without asking whether there is
    // one.
    return {};
}

bool isUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
}

QString decodeBytes(QByteArrayView bytes, Encoding encoding)
{
    if (isUtf16(encoding)) {
        QString text = fromUtf16(bytes, encoding);
        // A last byte without its partner shows up as U+FFFD instead of vanishing.
        if (bytes.size() % 2 != 0)
            text += QChar::ReplacementCharacter;
        return text;
    }
    // ASCII bytes mean the same in UTF-8 and GBK, so such a file needs no iconv.
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (encoding == Encoding::Gbk)
        return decodeGbk(bytes, true).value_or(QString());
    return fromUtf8(bytes);
}

std::optional<QString> decodeBytesExactly(QByteArrayView bytes, Encoding encoding)
{
    if (isUtf16(encoding))
        return bytes.size() % 2 == 0 ? std::optional(fromUtf16(bytes, encoding)) : std::nullopt;
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (encoding == Encoding::Gbk)
        return decodeGbk(bytes, false);
    // Checked first because the decoder would replace damaged bytes rather than report them.
    if (!isValidUtf8(bytes.data(), bytes.size()))
        return std::nullopt;
    return fromUtf8(bytes);
}

std::optional<QByteArray> encodeText(const QString &text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
    case Encoding::Utf8WithBom:
        return text.toUtf8();
    case Encoding::Gbk:
        return encodeGbk(text);
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        return toUtf16(text, encoding);
    }
    // Reached only by a value outside the enumeration.
    return std::nullopt;
}

DecodedText decodeProfileBytes(const QByteArray &bytes)
{
    const Encoding encoding = detectEncoding(bytes);
    // Without the mark's bytes, which would otherwise become a character in front of the first
    // line.
    const QByteArrayView body = QByteArrayView(bytes).sliced(byteOrderMark(encoding).size());
    return {decodeBytes(body, encoding), encoding};
}

std::optional<QByteArray> encodeProfileText(const QString &text, Encoding encoding)
{
    std::optional<QByteArray> bytes = encodeText(text, encoding);
    // A refused encoding stays without a value, so a caller never gets a lone mark in its place.
    if (bytes)
        bytes->prepend(byteOrderMark(encoding));
    return bytes;
}

} // namespace settings
