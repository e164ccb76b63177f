#include "browser/engine/engine.h"

#include "common/childoutput.h"
#include "common/displaylosthook.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

namespace browser::engine {

namespace {

// Where GLib looks for the session bus: the variable, or the user's runtime folder.
bool sessionBusReachable()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QFile::decodeName(runtime + "/bus"));
}

// Mesa's EGL looks for the GPU through the X server's DRI3 extension. On a server without it
// (Xvfb, a virtual or remote display) it says so in two lines on stderr when WebKit opens it
// (Mesa 26 of Debian testing), and then draws in software all the same; asked for software at
// once, it says nothing.
void drawInSoftwareWithoutDri3(Display *display)
{
    if (qEnvironmentVariableIsSet("LIBGL_ALWAYS_SOFTWARE"))
        return; // the user's choice
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(display, "DRI3", &opcode, &firstEvent, &firstError))
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1"); // the web processes inherit it too
}

// The accessibility bus that GTK's bridge is told of before it asks the session bus, as
// at-spi2-core looks: the variable, else on X11 alone the root window's AT_SPI_BUS, which the
// bus's launcher sets and may leave behind when its session ends.
QByteArray namedAccessibilityBus()
{
    const QByteArray variable = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!variable.isEmpty() || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return variable;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {};
    xcb_connection_t *connection = x11->connection();
    const QByteArray name = "AT_SPI_BUS";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t property = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    if (property == XCB_ATOM_NONE)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_STRING, 0, 1024),
        nullptr);
    QByteArray address;
    if (reply)
        address = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                             xcb_get_property_value_length(reply));
    std::free(reply);
    return address;
}

// A bridge pointed at an accessibility bus that has gone reaches nobody, and WebKitGTK 2.52
// with at-spi2-core 2.62 (Debian testing) crashes within a second of the start (in
// at-spi2-atk's spi_register_object_to_path). Then the bridge stays off, in this process and
// in the web processes, as without any session bus.
void leaveOutAGoneAccessibilityBus()
{
    if (qEnvironmentVariableIsSet("NO_AT_BRIDGE"))
        return;
    const QByteArray address = namedAccessibilityBus();
    if (address.isEmpty())
        return;
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address.constData(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, &error);
    if (bus) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return;
    }
    g_error_free(error);
    qputenv("NO_AT_BRIDGE", "1");
    if (!qEnvironmentVariableIsSet("WEBKIT_A11Y_BUS_ADDRESS"))
        qputenv("WEBKIT_A11Y_BUS_ADDRESS", "");
}

// GTK's accessibility bridge (libatspi and at-spi2-atk: log domain "dbind", "atspi" in newer
// at-spi2-core) says on stderr when it cannot reach the accessibility bus: a session bus that
// offers none (a bare session, a kiosk), or a bus that the X server still names after the
// session that started it has ended. Without the bus nobody is listening, so nothing is lost;
// where the bus is, the bridge works as before. Its errors and criticals, and everything when
// the user asks for the engines' logging, still get through.
bool isAccessibilityBusNoise(GLogLevelFlags level, const char *domain)
{
    static const bool asked = common::engineLoggingAsked();
    return !asked && domain
        && (std::strcmp(domain, "dbind") == 0 || std::strcmp(domain, "atspi") == 0)
        && !(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
}

// An X server that ends destroys the views' windows before the connection breaks, and GDK
// says so for each on stderr ("GdkWindow … unexpectedly destroyed") before the app's own line
// about the display; nothing else destroys them behind GDK's back. GTK logs structured, so
// this is the process's log writer: everything else is written as GLib writes it.
GLogWriterOutput writeLog(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer)
{
    const char *domain = nullptr;
    const char *message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (fields[i].length < 0 && std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char *>(fields[i].value);
        else if (fields[i].length < 0 && std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = static_cast<const char *>(fields[i].value);
    }
    if (domain && message && std::strcmp(domain, "Gdk") == 0
        && g_str_has_suffix(message, " unexpectedly destroyed"))
        return G_LOG_WRITER_HANDLED;
    if (isAccessibilityBusNoise(level, domain))
        return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, nullptr);
}

} // namespace

QString ownArgumentsMarker()
{
    return {};
}

QString startRefusal(const QStringList &)
{
    // WebKit's sandbox (bubblewrap) runs for root as for anyone: nothing to refuse.
    return {};
}

void prepare()
{
    // Before the network and web processes: their stderr lines are not Torvelle's.
    common::drainChildOutput();
    // GTK runs on Qt's event loop, which must then be GLib's.
    qunsetenv("QT_NO_GLIB");
    // The view is embedded as an X window.
    if (qEnvironmentVariableIsEmpty("GDK_BACKEND"))
        qputenv("GDK_BACKEND", "x11");
    // The pages are drawn in software and shown as images: GTK's own OpenGL is never used, and
    // looking for it at start loads Mesa and LLVM (a tenth of a second, 40 MiB).
    if (qEnvironmentVariableIsEmpty("GDK_GL"))
        qputenv("GDK_GL", "disable");
    // Without it the web process asks for GPU buffers that an embedded X window cannot show.
    if (qEnvironmentVariableIsEmpty("WEBKIT_DISABLE_DMABUF_RENDERER"))
        qputenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // Without a session bus there is no accessibility bus either (a service, a bare display),
    // and each web process and GTK would say on stderr that they cannot reach one.
    if (!sessionBusReachable()) {
        if (!qEnvironmentVariableIsSet("WEBKIT_A11Y_BUS_ADDRESS"))
            qputenv("WEBKIT_A11Y_BUS_ADDRESS", ""); // empty: no accessibility
        if (!qEnvironmentVariableIsSet("NO_AT_BRIDGE"))
            qputenv("NO_AT_BRIDGE", "1");
    }
}

QString start()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("WebKitGTK runs on X11 only, and Qt runs on %1")
            .arg(QGuiApplication::platformName());
    // GLib takes a writer once per process.
    static const bool writerSet = (g_log_set_writer_func(writeLog, nullptr, nullptr), true);
    Q_UNUSED(writerSet);
    // Before GTK starts its accessibility bridge.
    leaveOutAGoneAccessibilityBus();
    if (!gtk_init_check(nullptr, nullptr))
        return QStringLiteral("GTK could not open the display");
    // Before any view: WebKit opens EGL when the first one loads a page.
    drawInSoftwareWithoutDri3(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
    // GTK's own connection may be the first to see the X server go; GDK would end the process
    // there without a word to the app. What was typed is saved first.
    XSetIOErrorHandler([](Display *) -> int {
        common::displayLost();
        std::exit(1);
    });
    // GTK draws the pages at Qt's scale, whatever GDK_SCALE or the desktop says: the views'
    // windows are sized in Qt's pixels. GDK takes whole numbers; the views zoom the rest.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int scale = qMax(1, int(std::floor((screen ? screen->devicePixelRatio() : 1.0) + 0.01)));
    gdk_x11_display_set_window_scale(gdk_display_get_default(), scale);
    // Nor does GTK's idea of the font resolution (Xft.dpi) zoom the pages: Qt's scale has
    // already made the pixels larger.
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
    // Qt owns the windows the views live in and may destroy them first, at the end of a run
    // or when a pane goes; GDK would end the process (status 1) at the X error its own
    // requests on them then get. An outermost trap that is never popped takes those errors.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    return {};
}

bool runsOnWaylandAlone()
{
    return false; // the views are X windows
}

namespace {

// A GDK window whose pointer is hidden: the cursor its page asked for last, shown again later.
struct HiddenPointer
{
    GdkCursor *wanted = nullptr; // owned
    gulong handler = 0;
};

std::map<GdkWindow *, HiddenPointer> &hiddenPointers()
{
    static std::map<GdkWindow *, HiddenPointer> windows;
    return windows;
}

GdkCursor *blankCursor()
{
    static GdkCursor *blank = gdk_cursor_new_for_display(gdk_display_get_default(), GDK_BLANK_CURSOR);
    return blank;
}

// A page sets its cursor whenever what is under the pointer changes (a reload, a script):
// kept for later, and the blank one stays.
void keepBlank(GdkWindow *window, GParamSpec *, gpointer)
{
    GdkCursor *now = gdk_window_get_cursor(window);
    if (now == blankCursor())
        return;
    HiddenPointer &hidden = hiddenPointers()[window];
    if (now)
        g_object_ref(now);
    if (hidden.wanted)
        g_object_unref(hidden.wanted);
    hidden.wanted = now;
    gdk_window_set_cursor(window, blankCursor());
}

void hideIn(GdkWindow *window)
{
    if (hiddenPointers().count(window))
        return;
    HiddenPointer hidden;
    hidden.wanted = gdk_window_get_cursor(window);
    if (hidden.wanted)
        g_object_ref(hidden.wanted);
    g_object_ref(window);
    gdk_window_set_cursor(window, blankCursor());
    hidden.handler = g_signal_connect(window, "notify::cursor", G_CALLBACK(keepBlank), nullptr);
    hiddenPointers()[window] = hidden;
    GList *children = gdk_window_get_children(window);
    for (GList *child = children; child; child = child->next)
        hideIn(GDK_WINDOW(child->data));
    g_list_free(children);
}

} // namespace

void setPointerHidden(bool hidden)
{
    if (!gdk_display_get_default())
        return;
    if (hidden) {
        GList *toplevels = gtk_window_list_toplevels();
        for (GList *at = toplevels; at; at = at->next) {
            if (GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(at->data)))
                hideIn(window);
        }
        g_list_free(toplevels);
    } else {
        for (auto &[window, pointer] : std::exchange(hiddenPointers(), {})) {
            g_signal_handler_disconnect(window, pointer.handler);
            gdk_window_set_cursor(window, pointer.wanted);
            if (pointer.wanted)
                g_object_unref(pointer.wanted);
            g_object_unref(window);
        }
    }
    gdk_display_flush(gdk_display_get_default());
}

QString description()
{
    return QStringLiteral("WebKitGTK %1.%2.%3")
        .arg(webkit_get_major_version())
        .arg(webkit_get_minor_version())
        .arg(webkit_get_micro_version());
}

} // namespace browser::engine
