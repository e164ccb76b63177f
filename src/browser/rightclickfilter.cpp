#include "browser/rightclickfilter.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

namespace browser {

RightClickFilter::RightClickFilter(QWidget *pane, QObject *parent)
    : QObject(parent)
    , m_pane(pane)
{
    QCoreApplication::instance()->installEventFilter(this);
}

RightClickFilter::~RightClickFilter()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool RightClickFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Every event of the application passes here: decide on the type first.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() != Qt::RightButton)
            return false;
        break;
    case QEvent::ContextMenu:
        // Qt follows a right press with a context menu event whatever became of the press.
        // The view takes it without showing anything today, but no menu of any kind (the
        // view's, a parent's) may open from a pane. The menu key's event is left alone: the
        // page gets the key, and the pane opens no menu for it (Pane::contextMenuEvent).
        if (static_cast<QContextMenuEvent *>(event)->reason() != QContextMenuEvent::Mouse)
            return false;
        break;
    default:
        return false;
    }
    if (!watched->isWidgetType() || !m_pane)
        return false;
    // Strictly inside: the engine's render widget and anything else the view holds.
    auto *target = static_cast<QWidget *>(watched);
    return target != m_pane && m_pane->isAncestorOf(target);
}

} // namespace browser
