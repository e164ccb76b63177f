// Keyboard input between Qt's widgets and the embedded GTK windows. X gives a key to the
// window that has the input focus, or to the window under the pointer when that one lies
// inside the focus window: a GTK window that asked for keys would take them from Qt's
// focused field whenever the pointer rests over its pane. So a GTK window asks for keys only
// while it holds the X focus (after a click into its page), and a press on any of Qt's
// widgets takes the focus and the keys back. Qt handles a key only once GTK has handled what
// X sent it before the key, a click into a page included.
#pragma once

typedef struct _GtkWidget GtkWidget;

class QKeyEvent;
class QWidget;

namespace browser::engine::x11focus {

// `token` holds Qt's focus while the GTK window has the keys: whenever the X focus comes to
// the token's window (the window manager brings it back to the front, Qt's own activation),
// it goes on to the GTK window.
void pairToken(QWidget *token, GtkWidget *window);

// The GTK window takes the X input focus and the keys; unless `again`, not if it has them
// already (a second focus would have the page select its field's text, as for Tab).
void giveTo(GtkWidget *window, bool again = false);
// Qt's window takes them back from the GTK window, if it has them.
void takeBackFrom(GtkWidget *window);
// The GTK window is going: the focus is no longer its.
void forget(GtkWidget *window);
// A key Qt received for the token while the GTK window has the keys goes to the GTK window:
// where the X focus does not follow (x11focus.cpp), or typed before it did; false for any
// other key.
bool passKey(GtkWidget *window, const QKeyEvent *key);
// Whether the GTK window asks the X server for key events.
void takeKeys(GtkWidget *window, bool take);
// Qt asks for the key events of a window it embeds, though it drops them: X would then hand
// them to Qt there, not to Qt's own window around it. Call once Qt has shown the window.
void leaveKeysToParent(unsigned long window);

} // namespace browser::engine::x11focus
