// A picture of the pane's last good page, held over the view while a slot's load draws the
// next one, and through an outage with a mark that says since when it is stale.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QWidget>

namespace browser {

class Curtain : public QWidget
{
    Q_OBJECT
public:
    // Over a view that is a native window of its own (`overNative`), the curtain is one too:
    // only that stacks above it. Over any other it is drawn with the pane, and the view
    // under it goes on drawing. Either way the pointer's input goes through it to the page.
    Curtain(QWidget *pane, bool overNative);

    // Covers the pane with `picture` (what it showed), not stale.
    void cover(const QImage &picture);
    // The load failed: the picture stays, marked as shown since `lastGood`.
    void markStale(const QDateTime &lastGood);
    void lift();

    bool isCovering() const { return isVisible(); }
    // What it shows, as RGB32.
    const QImage &picture() const { return m_picture; }
    bool isStale() const { return m_lastGood.isValid(); }

    // Whether `picture` shows one colour only (a page not drawn yet, or nothing at all).
    static bool isPlain(const QImage &picture);
    // The mark's text: the time of the last good load, with the date when not of `now`'s day.
    static QString markText(const QDateTime &lastGood, const QDateTime &now);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
    QDateTime m_lastGood; // invalid: not stale
};

} // namespace browser
