// Refresh-button captions that stay readable when the count grows: a caption too wide for
// its button is drawn in a smaller size of the same font.
#pragma once

#include <QFont>
#include <QString>

class QPushButton;

namespace refresh {

inline constexpr int smallestCaptionPixelSize = 9;

// `base` when `text` fits `width` pixels in it; otherwise the largest smaller pixel size of
// the same font in which it fits, but never below the smallest caption size.
QFont fittedFont(const QFont &base, const QString &text, int width);

// Sets the caption and the font it fits in. The button's font when first called is the size
// that captions which fit keep.
void setFittedCaption(QPushButton *button, const QString &text);

} // namespace refresh
