#include "browser/curtain.h"

#include <QPainter>
#include <QPainterPath>

namespace browser {

Curtain::Curtain(QWidget *pane, bool overNative)
    : QWidget(pane)
{
    setObjectName(QStringLiteral("curtain"));
    // A click meant for the page reaches it; the pane lifts the curtain when the page gets it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (overNative) {
        // The X server, not Qt, decides which window a click goes to.
        setWindowFlag(Qt::WindowTransparentForInput);
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    hide();
}

void Curtain::cover(const QImage &picture)
{
    m_picture = picture.convertToFormat(QImage::Format_RGB32);
    m_lastGood = {};
    setGeometry(parentWidget()->rect());
    show();
    raise();
    update();
}

void Curtain::markStale(const QDateTime &lastGood)
{
    m_lastGood = lastGood;
    update();
}

void Curtain::lift()
{
    hide();
    m_picture = {};
    m_lastGood = {};
}

bool Curtain::isPlain(const QImage &picture)
{
    if (picture.isNull())
        return true;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QRgb first = image.pixel(0, 0);
    // Every fourth row and column: a page drawn at all differs in far more than that.
    for (int y = 0; y < image.height(); y += 4) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 4) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

QString Curtain::markText(const QDateTime &lastGood, const QDateTime &now)
{
    // Digits and a sign only: the same in every language.
    const QString format = lastGood.date() == now.date() ? QStringLiteral("HH:mm")
                                                         : QStringLiteral("yyyy-MM-dd HH:mm");
    return QStringLiteral("\u26A0 ") + lastGood.toString(format);
}

void Curtain::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.drawImage(QRectF(rect()), m_picture);
    if (!m_lastGood.isValid())
        return;
    const QString text = markText(m_lastGood, QDateTime::currentDateTime());
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    const QRect textRect = painter.fontMetrics().boundingRect(text);
    const QRect mark(width() - textRect.width() - 16, height() - textRect.height() - 12,
                     textRect.width() + 12, textRect.height() + 8);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(mark), 4, 4);
    painter.fillPath(path, QColor(176, 32, 32, 230));
    painter.setPen(Qt::white);
    painter.drawText(mark, Qt::AlignCenter, text);
}

} // namespace browser
