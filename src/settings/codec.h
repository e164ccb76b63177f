// Bytes of a settings file <-> text. Valid UTF-8 (BOM or not) is UTF-8; anything else is
// a legacy file in code page 936 (GBK), as the Windows version wrote them.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace settings {

enum class Encoding { Utf8, Utf8WithBom, Gbk };

struct DecodedText
{
    QString text;
    Encoding encoding = Encoding::Utf8;
};

// Never fails: bytes that are not valid in the detected encoding become U+FFFD.
// A file that starts with a UTF-8 BOM is UTF-8 even when damaged further on.
DecodedText decodeProfileBytes(const QByteArray &bytes);

// nullopt when the text cannot be represented in that encoding so that it reads back
// the same (an emoji in GBK, or GBK bytes that would pass for UTF-8 on the next read).
std::optional<QByteArray> encodeProfileText(const QString &text, Encoding encoding);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const char *data, qsizetype size);

} // namespace settings
