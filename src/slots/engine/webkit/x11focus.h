// Keyboard focus between Qt's widgets and embedded GTK windows. X gives keys to the window
// that has the input focus; a click gives it to whichever side was clicked, and Tab never
// leaves Qt's side.
#pragma once

#include <QtGlobal>

typedef struct _GtkWidget GtkWidget;

namespace refresh::engine::x11focus {

// The GTK window takes the X input focus (a click went to it).
void giveTo(GtkWidget *window);
// The GTK window is going: the focus is no longer its.
void forget(GtkWidget *window);

} // namespace refresh::engine::x11focus
