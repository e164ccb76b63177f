# WebKitGTK (GTK 3, X11). The one-line values are read by shell scripts too.
set(ENGINE_NAME "WebKitGTK")
# Debian packages to build it, and what it needs at run time beside the libraries it links:
# its sandbox.
set(ENGINE_BUILD_PACKAGES libwebkit2gtk-4.1-dev libx11-dev)
set(ENGINE_RUN_PACKAGES bubblewrap xdg-dbus-proxy)
# The includes only this folder may have.
set(ENGINE_HEADERS "^#include <(webkit2|gtk|gdk|glib|gio|JavaScriptCore|jsc|X11)/")
# What the tests set to run it (nothing).
set(ENGINE_TEST_ENVIRONMENT "")

# The package of this engine when it is not the one the app is built with.
set(ENGINE_PACKAGE_NOTE [=[This build runs its pages in WebKitGTK, kept current by the distribution's
security updates, and needs an X server (also Xwayland). It replaces the
torvelle package.]=])
# What the manual page says of it.
set(ENGINE_MAN_VERSION [=[Print the versions of Torvelle, of Qt and of the browser engine (WebKitGTK, kept current by the
distribution's security updates).]=])
set(ENGINE_MAN_ENVIRONMENT [=[.TP
.B DISPLAY
Torvelle places its own window and embeds its pages as X11 windows, which only X11 allows:
it needs an X server (also Xwayland inside a Wayland session) and refuses to start on
Wayland alone.
The pages run in WebKitGTK's sandbox (bubblewrap), also for root.]=])
set(ENGINE_MAN_ARGUMENTS "")
set(ENGINE_MAN_REFUSED "no X server")
