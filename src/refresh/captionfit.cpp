/*
 * Finds a caption's font size by measuring the text, and keeps the button's first font on the
 * button itself as a dynamic property. Each fit starts from that kept font, so a caption that gets
 * shorter grows back.
 */
#include "refresh/captionfit.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QVariant>

namespace refresh {

namespace {

const char baseFontProperty[] = "torvelleCaptionFont";

int pixelSize(const QFont &font)
{
    // A font sized in points reports -1 pixels; QFontInfo then tells the size really used.
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

} // namespace

QFont fittedFont(const QFont &base, const QString &text, int width)
{
    if (QFontMetrics(base).horizontalAdvance(text) <= width)
        return base;
    QFont font = base;
    for (int size = pixelSize(base) - 1; size >= smallestCaptionPixelSize; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= width)
            return font;
    }
    // Nothing fitted: this is the smallest size, or `base` unchanged if it was already that small.
    return font;
}

void setFittedCaption(QPushButton *button, const QString &text)
{
    QVariant base = button->property(baseFontProperty);
    if (!base.isValid()) {
        base = button->font();
        button->setProperty(baseFontProperty, base);
    }
    // Inside the one-pixel border; the text may use the padding.
    const QFont font = fittedFont(base.value<QFont>(), text, button->width() - 2);
    if (font != button->font())
        button->setFont(font);
    button->setText(text);
}

} // namespace refresh
