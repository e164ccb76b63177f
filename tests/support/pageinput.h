// Input into a pane's page as a user gives it. A Qt WebEngine page takes Qt's own events; a
// WebKitGTK page is a window of another toolkit and takes real X input only.
#pragma once

#include "browser/pane.h"

#include <QTest>
#include <QWindow>

#ifdef TORVELLE_ENGINE_WEBKIT
#include "xserver.h"
#endif

namespace pageinput {

// A click at `at`, in the pane's coordinates.
inline void click(browser::Pane &pane, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
#ifdef TORVELLE_ENGINE_WEBKIT
    xserver::XServer x;
    x.click(pane.mapToGlobal(at),
            button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 2 : 1);
#else
    QWidget *window = pane.window();
    QTest::mouseClick(window->windowHandle(), button, {}, pane.mapTo(window, at));
#endif
}

// Types `text` (plain ASCII) into whatever has the keyboard.
inline void type(browser::Pane &pane, const QByteArray &text)
{
#ifdef TORVELLE_ENGINE_WEBKIT
    Q_UNUSED(pane);
    xserver::XServer x;
    x.type(text);
#else
    QTest::keyClicks(pane.window(), QString::fromLatin1(text));
#endif
}

} // namespace pageinput
