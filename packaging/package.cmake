# What the Debian package holds besides the executable, desktop file and icon, and how CPack
# builds it: `cpack -G DEB` in the build folder (make package) writes
# torvelle_<version>_<arch>.deb there.
include(GNUInstallDirs)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_build_dir ${CMAKE_BINARY_DIR}/packaging)

# One package per engine: "torvelle" holds the app as built (TORVELLE_ENGINE), and each other
# engine of this build gets its own, torvelle-<engine>, with the same files around its
# executable. They conflict, since both are /usr/bin/torvelle. `cpack -G DEB` makes the first;
# scripts/package --engine <engine> the others.

set(packaged_engines ${TORVELLE_ENGINE})
foreach(engine ${TORVELLE_ENGINES})
    if(NOT engine STREQUAL TORVELLE_ENGINE)
        list(APPEND packaged_engines ${engine})
    endif()
endforeach()

set(compressed)
foreach(engine ${packaged_engines})
    if(engine STREQUAL TORVELLE_ENGINE)
        set(component main)
        set(package torvelle)
    else()
        set(component ${engine})
        set(package torvelle-${engine})
    endif()
    set(TORVELLE_PACKAGE ${package})
    # What the manual page says of the engine (its engine.cmake).
    foreach(key VERSION ENVIRONMENT ARGUMENTS REFUSED)
        set(TORVELLE_MAN_${key} "${TORVELLE_ENGINE_${engine}_MAN_${key}}")
    endforeach()
    # The version and release date come from the project (CMakeLists.txt). Debian wants the
    # manual page and changelog compressed, without a timestamp.
    set(out ${packaging_build_dir}/${package})
    foreach(name torvelle.1 changelog torvelle.metainfo.xml)
        configure_file(${packaging_dir}/${name}.in ${out}/${name} @ONLY)
    endforeach()
    foreach(name torvelle.1 changelog)
        add_custom_command(OUTPUT ${out}/${name}.gz
            COMMAND gzip -9 -n -c ${out}/${name} > ${out}/${name}.gz
            DEPENDS ${out}/${name} VERBATIM)
        list(APPEND compressed ${out}/${name}.gz)
    endforeach()

    if(component STREQUAL "main")
        install(TARGETS torvelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT main)
    else()
        install(TARGETS torvelle_${engine} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
                COMPONENT ${component})
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/src/app/resources/torvelle.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/src/app/resources/torvelle.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ${component})
    install(FILES ${out}/torvelle.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
            COMPONENT ${component})
    install(FILES ${out}/torvelle.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    install(FILES ${packaging_dir}/copyright ${out}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})

    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    if(NOT component STREQUAL "main")
        set(CPACK_DEBIAN_${upper}_PACKAGE_CONFLICTS torvelle)
        set(CPACK_DEBIAN_${upper}_PACKAGE_REPLACES torvelle)
    endif()
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${compressed})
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
    "~/.local/share/torvelle and the engine's cache in ~/.cache/torvelle. Removing\n"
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
set(CPACK_DEB_COMPONENT_INSTALL ON)
# cpack makes the app as built; scripts/package -D CPACK_COMPONENTS_ALL=<engine> another.
set(CPACK_COMPONENTS_ALL main)
# Each package's long description (the summary line above is the same for both).
set(CPACK_COMPONENT_MAIN_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
foreach(engine ${packaged_engines})
    if(NOT engine STREQUAL TORVELLE_ENGINE)
        string(TOUPPER ${engine} upper)
        set(CPACK_COMPONENT_${upper}_DESCRIPTION
            "${CPACK_PACKAGE_DESCRIPTION}\n.\n${TORVELLE_ENGINE_${engine}_PACKAGE_NOTE}")
    endif()
endforeach()
include(CPack)
