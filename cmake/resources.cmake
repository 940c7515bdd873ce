# The byte resources compiled into the image. The engine archive is the maker's (EngineArchive)
# or, by default, the demo engine archive packed by tools/demo_engine.

if(EngineArchive)
    if(NOT EXISTS "${EngineArchive}" OR IS_DIRECTORY "${EngineArchive}")
        message(FATAL_ERROR "EngineArchive: no such file: '${EngineArchive}'")
    endif()
    set(TAVIK_ENGINE_ARCHIVE "${EngineArchive}")
    set(_archive_setting "EngineArchive")
elseif(DEFINED TAVIK_DEMO_ARCHIVE)
    set(TAVIK_ENGINE_ARCHIVE "${TAVIK_DEMO_ARCHIVE}")
    set(_archive_setting "The demo engine archive")
else()
    # No archive at all: the launcher runs without extracting (an archive under 1,000,000 bytes
    # counts as none).
    set(TAVIK_ENGINE_ARCHIVE "${CMAKE_BINARY_DIR}/generated/no-engine.zip")
    file(WRITE ${TAVIK_ENGINE_ARCHIVE} "")
endif()

# The archive's SHA-256, made at build time from the very file embedded (the demo archive is itself
# a build product), and embedded beside it.
set(TAVIK_ENGINE_ARCHIVE_DIGEST ${CMAKE_BINARY_DIR}/generated/engine_archive.sha256)
add_custom_command(OUTPUT ${TAVIK_ENGINE_ARCHIVE_DIGEST}
                   COMMAND ${CMAKE_COMMAND} -DARCHIVE=${TAVIK_ENGINE_ARCHIVE} -DOUT=${TAVIK_ENGINE_ARCHIVE_DIGEST}
                           -P ${CMAKE_SOURCE_DIR}/cmake/archive_digest.cmake
                   DEPENDS ${TAVIK_ENGINE_ARCHIVE} ${CMAKE_SOURCE_DIR}/cmake/archive_digest.cmake
                   COMMENT "Digest of the engine archive"
                   VERBATIM)
add_custom_target(tavik_engine_archive_digest DEPENDS ${TAVIK_ENGINE_ARCHIVE_DIGEST})
if(TARGET tavik_demo_archive AND NOT EngineArchive)
    add_dependencies(tavik_engine_archive_digest tavik_demo_archive)
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded.rc.in ${CMAKE_BINARY_DIR}/generated/embedded.rc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version_rc.h.in ${CMAKE_BINARY_DIR}/generated/version_rc.h @ONLY)

set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I ${CMAKE_SOURCE_DIR} -I ${CMAKE_BINARY_DIR}/generated")
set(TAVIK_APP_RC ${CMAKE_SOURCE_DIR}/TavikDesk.rc)

set(_embedded_inputs ${CMAKE_SOURCE_DIR}/engine/Vazirmatn-Regular.ttf ${CMAKE_SOURCE_DIR}/engine/Vazirmatn-Bold.ttf
                     ${CMAKE_SOURCE_DIR}/engine/icon.ico ${CMAKE_SOURCE_DIR}/engine/uiassets/logo.png
                     ${CMAKE_SOURCE_DIR}/TavikDesk.manifest ${TAVIK_ENGINE_ARCHIVE} ${TAVIK_ENGINE_ARCHIVE_DIGEST})
# windres reads RCDATA files without telling CMake: name them as dependencies of the .rc objects.
# Source properties belong to one directory, so the test programs do not compile embedded.rc
# themselves: they link the object compiled here.
set_source_files_properties(${TAVIK_APP_RC} ${CMAKE_BINARY_DIR}/generated/embedded.rc
                            PROPERTIES OBJECT_DEPENDS "${_embedded_inputs}")
add_library(tavik_embedded_resources OBJECT ${CMAKE_BINARY_DIR}/generated/embedded.rc)
# Test programs carry the same byte resources (but not the launcher's manifest or icon).
set(TAVIK_EMBEDDED_RC $<TARGET_OBJECTS:tavik_embedded_resources>)
add_custom_target(tavik_embedded_inputs DEPENDS tavik_embedded_resources)
add_dependencies(tavik_embedded_resources tavik_engine_archive_digest)
add_dependencies(tavik_embedded_inputs tavik_engine_archive_digest)
if(TARGET tavik_demo_archive AND NOT EngineArchive)
    add_dependencies(tavik_embedded_inputs tavik_demo_archive)
    add_dependencies(tavik_embedded_resources tavik_demo_archive)
endif()

# Nothing embeds an archive the launcher could not serve from: the launcher's own reader and
# deployment rules (tools/archive_check) read it under Wine before the resources are compiled.
if(_archive_setting)
    set(_archive_checked ${CMAKE_BINARY_DIR}/generated/engine_archive.checked)
    add_custom_command(OUTPUT ${_archive_checked}
                       COMMAND ${CMAKE_COMMAND} -DWINE_ENV=${CMAKE_SOURCE_DIR}/tools/wine/env.sh
                               -DPREFIX=${TAVIK_WINEPREFIX} -DCHECKER=$<TARGET_FILE:archive_check>
                               -DARCHIVE=${TAVIK_ENGINE_ARCHIVE} -DSETTING=${_archive_setting}
                               -DSTAMP=${_archive_checked} -P ${CMAKE_SOURCE_DIR}/cmake/engine_archive_check.cmake
                       DEPENDS archive_check ${TAVIK_ENGINE_ARCHIVE}
                               ${CMAKE_SOURCE_DIR}/cmake/engine_archive_check.cmake
                               ${CMAKE_SOURCE_DIR}/tools/wine/env.sh
                       # Wine takes the archive's Unix path as rooted on the current drive,
                       # which for a folder outside the prefix is Z: (= /).
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       COMMENT "Checking the engine archive ${TAVIK_ENGINE_ARCHIVE}"
                       VERBATIM)
    add_custom_target(tavik_engine_archive_check DEPENDS ${_archive_checked})
    if(TARGET tavik_demo_archive AND NOT EngineArchive)
        add_dependencies(tavik_engine_archive_check tavik_demo_archive)
    endif()
    add_dependencies(tavik_embedded_resources tavik_engine_archive_check)
    add_dependencies(tavik_embedded_inputs tavik_engine_archive_check)
endif()
