// Two WebKitGTK views in a plain GTK 3 window of the app's size, with the engine settings
// the app gives its panes and nothing of the app: what the engine costs by itself.
//
//   floor_webkitgtk INTERVAL_MS UPPER LOWER
// UPPER and LOWER are comma-separated addresses; each view loads its first at once and, with
// an interval, the next of its list every INTERVAL_MS / count, round and round.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct View
{
    WebKitWebView *view = nullptr;
    std::vector<std::string> addresses;
    size_t next = 0;
};

std::vector<std::string> split(const char *list)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char *c = list; *c; ++c) {
        if (*c == ',') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *c;
        }
    }
    parts.push_back(part);
    return parts;
}

gboolean loadNext(gpointer data)
{
    auto *view = static_cast<View *>(data);
    webkit_web_view_load_uri(view->view, view->addresses[view->next].c_str());
    view->next = (view->next + 1) % view->addresses.size();
    return G_SOURCE_CONTINUE;
}

WebKitWebContext *appLikeContext()
{
    WebKitMemoryPressureSettings *pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 320);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
    auto *context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                    webkit_website_data_manager_new_ephemeral(),
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        g_printerr("usage: floor_webkitgtk INTERVAL_MS UPPER LOWER\n");
        return 2;
    }
    // As the app starts the engine: no GTK OpenGL, no GPU buffers.
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(&argc, &argv);
    const int interval = std::atoi(argv[1]);
    WebKitWebContext *context = appLikeContext();
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 625, 449);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
    gtk_container_add(GTK_CONTAINER(window), box);
    View views[2];
    for (int i = 0; i < 2; ++i) {
        views[i].view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
        WebKitSettings *settings = webkit_web_view_get_settings(views[i].view);
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(views[i].view), TRUE, TRUE, 0);
        views[i].addresses = split(argv[2 + i]);
        loadNext(&views[i]);
        if (interval > 0)
            g_timeout_add(guint(interval / int(views[i].addresses.size())), loadNext, &views[i]);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
