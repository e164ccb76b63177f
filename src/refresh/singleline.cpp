#include "refresh/singleline.h"

#include <algorithm>

namespace refresh {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab (a line break in word processors' plain text)
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

bool containsLineBreak(const QString &text)
{
    return std::any_of(text.begin(), text.end(), isLineBreak);
}

QString withoutLineBreaks(const QString &text, int *cursor)
{
    if (!containsLineBreak(text))
        return text;
    QString kept;
    kept.reserve(text.size());
    int movedTo = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (cursor && i == *cursor)
            movedTo = int(kept.size());
        if (!isLineBreak(text[i]))
            kept += text[i];
    }
    if (cursor)
        *cursor = *cursor >= text.size() ? int(kept.size()) : movedTo;
    return kept;
}

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    // A changed text makes QLineEdit set it anew, which empties its undo history; pastes
    // from the keyboard are cleaned before they get here (KeyboardRules) and keep theirs.
    if (containsLineBreak(input))
        input = withoutLineBreaks(input, &pos);
    return Acceptable;
}

} // namespace refresh
