# What the Debian package holds besides the executable, desktop file and icon, and how CPack
# builds it: `cpack -G DEB` in the build folder (make package) writes
# torvelle_<version>_<arch>.deb there.
include(GNUInstallDirs)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_build_dir ${CMAKE_BINARY_DIR}/packaging)

# What the manual page says of the engine the app is built with.
if(TORVELLE_ENGINE STREQUAL "webkit")
    set(TORVELLE_MAN_VERSION [=[Print the versions of Torvelle, of Qt and of the browser engine (WebKitGTK, kept current by the
distribution's security updates).]=])
    set(TORVELLE_MAN_ENGINE_ENVIRONMENT [=[.TP
.B DISPLAY
Torvelle places its own window and embeds its pages as X11 windows, which only X11 allows:
it needs an X server (also Xwayland inside a Wayland session) and refuses to start on
Wayland alone.
The pages run in WebKitGTK's sandbox (bubblewrap), also for root.]=])
    set(TORVELLE_MAN_REFUSED "no X server")
else()
    set(TORVELLE_MAN_VERSION [=[Print the versions of Torvelle, of Qt and of the browser engine (Qt WebEngine): the Chromium
release it is built on and the Chromium release whose security fixes it carries.]=])
    set(TORVELLE_MAN_ENGINE_ENVIRONMENT [=[.TP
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
    set(TORVELLE_MAN_REFUSED "as root with the sandbox on, or no display")
endif()

# The version and release date come from the project (CMakeLists.txt). Debian wants the
# manual page and changelog compressed, without a timestamp.
foreach(name torvelle.1 changelog torvelle.metainfo.xml)
    configure_file(${packaging_dir}/${name}.in ${packaging_build_dir}/${name} @ONLY)
endforeach()
set(compressed)
foreach(name torvelle.1 changelog)
    add_custom_command(OUTPUT ${packaging_build_dir}/${name}.gz
        COMMAND gzip -9 -n -c ${packaging_build_dir}/${name} > ${packaging_build_dir}/${name}.gz
        DEPENDS ${packaging_build_dir}/${name} VERBATIM)
    list(APPEND compressed ${packaging_build_dir}/${name}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${compressed})

install(FILES ${packaging_build_dir}/torvelle.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_build_dir}/torvelle.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_dir}/copyright ${packaging_build_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvelle)
set(CPACK_PACKAGE_VENDOR "Torvelle developers")
set(CPACK_PACKAGE_CONTACT "Torvelle developers <torvelle@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps up to eight web pages reloaded on timers")
set(CPACK_PACKAGE_DESCRIPTION
    "Torvelle keeps up to eight web addresses reloaded on timers in two embedded\n"
    "browser panes, so a dashboard, a shop page or a monitor can be left running\n"
    "for hours. Addresses, intervals and the window position are kept per user in\n"
    "~/.config/torvelle/dot.ini, the pages' cookies, history and local storage in\n"
    "~/.local/share/torvelle and the engine's cache in ~/.cache/torvelle; removing\n"
    "the package leaves these folders (see the manual page).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# shlibdeps also brings what the engine needs beside its library: Qt WebEngine's helper process
# (libqt6webenginecore6-bin), WebKitGTK's sandbox (bubblewrap, xdg-dbus-proxy). Not linked, so added here: the SVG plugin that draws the icon and
# the CJK font the window's captions need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-wqy-zenhei")
include(CPack)
