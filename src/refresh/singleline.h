// Slot fields hold one line. Line breaks in a pasted, dropped or set text are dropped, as an
// address bar drops them, so what a field shows is what its slot loads and what dot.ini
// keeps (the file's lines would cut the text at a break).
#pragma once

#include <QString>
#include <QValidator>

namespace refresh {

// CR, LF, vertical tab, form feed, NEL and the Unicode line and paragraph separators: every
// character that ends a line in Unicode's line breaking rules.
bool isLineBreak(QChar c);
bool containsLineBreak(const QString &text);
// The text without its line breaks; `cursor`, a position in `text`, moves along with it.
QString withoutLineBreaks(const QString &text, int *cursor = nullptr);

// Applies the rule to everything that reaches a line edit: typing, pasting, dropping, input
// methods, setText() and insert().
class SingleLineValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

} // namespace refresh
