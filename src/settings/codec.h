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

DecodedText decodeProfileBytes(const QByteArray &bytes);

// nullopt when the text cannot be represented in that encoding (an emoji in GBK).
std::optional<QByteArray> encodeProfileText(const QString &text, Encoding encoding);

} // namespace settings
