// Input into a pane's page as a user gives it: Qt's own events where the engine's page takes
// them; real X input where the page is a window of another toolkit (WebKitGTK's).
#pragma once

#include "browser/engine/capabilities.h"
#include "browser/pane.h"
#include "xserver.h"

#include <QTest>
#include <QWindow>

namespace pageinput {

// A click at `at`, in the pane's coordinates.
inline void click(browser::Pane &pane, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    if (!browser::engine::capabilities().takesQtInput) {
        xserver::XServer x;
        x.click(pane.mapToGlobal(at),
                button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 2 : 1);
        return;
    }
    QWidget *window = pane.window();
    QTest::mouseClick(window->windowHandle(), button, {}, pane.mapTo(window, at));
}

// Types `text` (plain ASCII) into whatever has the keyboard.
inline void type(browser::Pane &pane, const QByteArray &text)
{
    if (!browser::engine::capabilities().takesQtInput) {
        xserver::XServer x;
        x.type(text);
        return;
    }
    QTest::keyClicks(pane.window(), QString::fromLatin1(text));
}

} // namespace pageinput
