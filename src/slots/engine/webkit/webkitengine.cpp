#include "slots/engine/engine.h"

#include <QGuiApplication>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace refresh::engine {

QString startRefusal(const QStringList &)
{
    // WebKit's sandbox (bubblewrap) runs for root as for anyone: nothing to refuse.
    return {};
}

void prepare()
{
    // GTK runs on Qt's event loop, which must then be GLib's.
    qunsetenv("QT_NO_GLIB");
    // The view is embedded as an X window.
    if (qEnvironmentVariableIsEmpty("GDK_BACKEND"))
        qputenv("GDK_BACKEND", "x11");
    // Without it the web process asks for GPU buffers that an embedded X window cannot show.
    if (qEnvironmentVariableIsEmpty("WEBKIT_DISABLE_DMABUF_RENDERER"))
        qputenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

QString start()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("WebKitGTK runs on X11 only, and Qt runs on %1")
            .arg(QGuiApplication::platformName());
    if (!gtk_init_check(nullptr, nullptr))
        return QStringLiteral("GTK could not open the display");
    // Qt owns the windows the views live in and may destroy them first, at the end of a run
    // or when a pane goes; GDK would end the process (status 1) at the X error its own
    // requests on them then get. An outermost trap that is never popped takes those errors.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    return {};
}

QString description()
{
    return QStringLiteral("WebKitGTK %1.%2.%3")
        .arg(webkit_get_major_version())
        .arg(webkit_get_minor_version())
        .arg(webkit_get_micro_version());
}

} // namespace refresh::engine
