// Records the sizes a widget is given, in order: a maximize shows up as a size in between.
#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QResizeEvent>
#include <QSize>

class SizeLog : public QObject
{
public:
    QList<QSize> sizes;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            sizes.append(static_cast<QResizeEvent *>(event)->size());
        return false;
    }
};
