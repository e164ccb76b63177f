# Qt WebEngine (Chromium). The one-line values are read by shell scripts too.
set(ENGINE_NAME "Qt WebEngine")
# Debian packages to build it, and what it needs at run time beside the libraries it links:
# its helper process.
set(ENGINE_BUILD_PACKAGES qt6-webengine-dev)
set(ENGINE_RUN_PACKAGES libqt6webenginecore6-bin)
# The includes only this folder may have.
set(ENGINE_HEADERS "^#include <(QtWebEngine[A-Za-z]*/|QWebEngine)")
# Chromium's sandbox cannot run as root, as the tests do in CI.
set(ENGINE_TEST_ENVIRONMENT "QTWEBENGINE_DISABLE_SANDBOX=1")

# The package of this engine when it is not the one the app is built with.
set(ENGINE_PACKAGE_NOTE [=[This build runs its pages in Qt WebEngine (Chromium) instead of WebKitGTK,
and also runs on Wayland alone, without an X server. It replaces the
torvelle package.]=])
# What the manual page says of it.
set(ENGINE_MAN_VERSION [=[Print the versions of Torvelle, of Qt and of the browser engine (Qt WebEngine): the Chromium
release it is built on and the Chromium release whose security fixes it carries.]=])
set(ENGINE_MAN_ENVIRONMENT [=[.TP
.B DISPLAY
Torvelle places its own window, which only X11 allows: when an X server is reachable (also
Xwayland inside a Wayland session), it uses it.
On Wayland alone (only
.B WAYLAND_DISPLAY
set) it runs without restoring or saving its position and without fades, and says so in one
line; without Qt's Wayland plugin (package qt6\-wayland) it refuses to start there.
.TP
.B QT_QPA_PLATFORM
When set, Torvelle leaves the choice of platform to it.
.TP
.B QTWEBENGINE_DISABLE_SANDBOX
The browser engine's sandbox cannot run as root.
As root, Torvelle refuses to start unless this variable is set, which switches the sandbox off.
Run it as a normal user instead.]=])
set(ENGINE_MAN_ARGUMENTS [=[, and arguments after
.B \-\-webEngineArgs
go to Qt WebEngine]=])
set(ENGINE_MAN_REFUSED "as root with the sandbox on, or no display")
