// The native windows Qt makes inside the main window are neither named nor closed like it.
#pragma once

#include <QObject>

namespace app {

// Qt makes native windows of its own inside the main window (next to an embedded page's
// window, and around it), names each after the program, as the main window is named, and
// takes a close request sent to one (WM_DELETE_WINDOW, as scripts that close windows by name
// send) as a close of its widget: part of the window would go, and its own close later with
// it. Here such windows carry no name, and only the main window's close request closes it.
// Watches the whole application while `parent` lives.
class InnerWindows : public QObject
{
    Q_OBJECT
public:
    explicit InnerWindows(QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace app
