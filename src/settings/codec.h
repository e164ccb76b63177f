// Bytes of a settings file <-> text. A byte order mark says UTF-8 or UTF-16 (what Windows
// editors save as "Unicode"); without one, valid UTF-8 is UTF-8 and anything else is a
// legacy file in code page 936 (GBK), as the Windows version wrote them.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace settings {

enum class Encoding { Utf8, Utf8WithBom, Gbk, Utf16LE, Utf16BE };

struct DecodedText
{
    QString text;
    Encoding encoding = Encoding::Utf8;
};

Encoding detectEncoding(QByteArrayView bytes);
// The mark a file in that encoding starts with; empty for UTF-8 without BOM and GBK.
QByteArrayView byteOrderMark(Encoding encoding);
bool isUtf16(Encoding encoding);

// Bytes (mark excluded) to text; invalid bytes, and an odd last byte of UTF-16, become
// U+FFFD. UTF-16 keeps unpaired surrogates as they are.
QString decodeBytes(QByteArrayView bytes, Encoding encoding);
// nullopt when some bytes are not valid in that encoding.
std::optional<QString> decodeBytesExactly(QByteArrayView bytes, Encoding encoding);
// Text to bytes without the mark; nullopt as for encodeProfileText.
std::optional<QByteArray> encodeText(const QString &text, Encoding encoding);

// The whole file. Never fails: bytes that are not valid in the detected encoding become U+FFFD.
// A file that starts with a UTF-8 BOM is UTF-8 even when damaged further on.
DecodedText decodeProfileBytes(const QByteArray &bytes);

// nullopt when the text cannot be represented in that encoding so that it reads back
// the same (an emoji in GBK, or GBK bytes that would pass for UTF-8 on the next read).
std::optional<QByteArray> encodeProfileText(const QString &text, Encoding encoding);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const char *data, qsizetype size);

} // namespace settings
