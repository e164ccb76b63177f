// Application-wide filter that swallows right-button clicks inside one pane, so a page
// never sees them and no context menu opens there.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace browser {

class RightClickFilter : public QObject
{
    Q_OBJECT
public:
    // Installs itself on the application for its own lifetime.
    RightClickFilter(QWidget *pane, QObject *parent);
    ~RightClickFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_pane;
};

} // namespace browser
