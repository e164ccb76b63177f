#include "slots/engine/webkit/x11focus.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <gtk/gtk.h>
// Last: X11's macros (None, Bool, FocusIn...) clash with Qt's names.
#include <gdk/gdkx.h>

namespace refresh::engine::x11focus {

namespace {

// A press on any Qt widget takes the X focus back from the GTK window that has it.
class FocusReturn : public QObject
{
public:
    using QObject::QObject;

    GtkWidget *holder = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (holder && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            QWidget *top = static_cast<QWidget *>(watched)->window();
            if (top->windowHandle()) {
                holder = nullptr;
                setInputFocus(Window(top->winId()));
            }
        }
        return QObject::eventFilter(watched, event);
    }

public:
    static void setInputFocus(Window window)
    {
        GdkDisplay *display = gdk_display_get_default();
        // A window that is not viewable yet or any more is no error worth dying of.
        gdk_x11_display_error_trap_push(display);
        XSetInputFocus(gdk_x11_display_get_xdisplay(display), window, RevertToParent, CurrentTime);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
};

FocusReturn *focusReturn()
{
    static FocusReturn *filter = [] {
        auto *made = new FocusReturn(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    return filter;
}

} // namespace

void giveTo(GtkWidget *window)
{
    GdkWindow *gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow)
        return;
    focusReturn()->holder = window;
    FocusReturn::setInputFocus(gdk_x11_window_get_xid(gdkWindow));
}

void forget(GtkWidget *window)
{
    if (focusReturn()->holder == window)
        focusReturn()->holder = nullptr;
}

} // namespace refresh::engine::x11focus
