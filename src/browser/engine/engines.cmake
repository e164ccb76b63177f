# The browser engines, the one the app is built with by default first. Each lives in its own
# folder here: <engine>/engine.cmake says what it is and needs (read by the build, packaging,
# scripts/check-layers, scripts/install-deps and scripts/package), <engine>/CMakeLists.txt
# builds it as torvelle_core_<engine> where its development files are installed.
# One line: the scripts read it.
set(TORVELLE_ENGINE_LIST webkit webengine)

# TORVELLE_ENGINE_<engine>_<KEY>: each engine's ENGINE_<KEY> from its engine.cmake.
set(torvelle_engine_keys NAME BUILD_PACKAGES RUN_PACKAGES HEADERS TEST_ENVIRONMENT
    PACKAGE_NOTE MAN_VERSION MAN_ENVIRONMENT MAN_ARGUMENTS MAN_REFUSED)
foreach(engine ${TORVELLE_ENGINE_LIST})
    foreach(key ${torvelle_engine_keys})
        unset(ENGINE_${key})
    endforeach()
    include(${CMAKE_CURRENT_LIST_DIR}/${engine}/engine.cmake)
    foreach(key ${torvelle_engine_keys})
        set(TORVELLE_ENGINE_${engine}_${key} "${ENGINE_${key}}")
        unset(ENGINE_${key})
    endforeach()
endforeach()
