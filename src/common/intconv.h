// Whole-number conversion of interval texts, with the accepted forms of the Windows
// version so that existing settings files and habits keep working.
#pragma once

#include <QString>
#include <optional>

namespace common {

// Leading spaces (code 32 only), one optional sign, then decimal digits, or hexadecimal
// digits after "$", "x", "X", "0x" or "0X"; nothing may follow the digits.
// Hexadecimal must fit 32 bits and is taken as signed ("$FFFFFFFF" is -1).
std::optional<qint32> parseInteger(const QString &text);

// "'<text>' is not a valid integer value"
QString invalidIntegerMessage(const QString &text);

} // namespace common
