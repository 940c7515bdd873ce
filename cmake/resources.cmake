# The byte resources compiled into the image. The engine archive is the maker's (EngineArchive)
# or, by default, the demo engine archive packed by tools/demo_engine.

if(EngineArchive)
    if(NOT EXISTS "${EngineArchive}" OR IS_DIRECTORY "${EngineArchive}")
        message(FATAL_ERROR "EngineArchive: no such file: '${EngineArchive}'")
    endif()
    file(SIZE "${EngineArchive}" _archive_size)
    if(_archive_size LESS 1000000)
        message(WARNING "EngineArchive is ${_archive_size} bytes: under 1,000,000 bytes it counts as no "
                        "archive, and the launcher extracts nothing")
    endif()
    set(TAVIK_ENGINE_ARCHIVE "${EngineArchive}")
elseif(DEFINED TAVIK_DEMO_ARCHIVE)
    set(TAVIK_ENGINE_ARCHIVE "${TAVIK_DEMO_ARCHIVE}")
else()
    # No archive at all: the launcher runs without extracting (an archive under 1,000,000 bytes
    # counts as none).
    set(TAVIK_ENGINE_ARCHIVE "${CMAKE_BINARY_DIR}/generated/no-engine.zip")
    file(WRITE ${TAVIK_ENGINE_ARCHIVE} "")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded.rc.in ${CMAKE_BINARY_DIR}/generated/embedded.rc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version_rc.h.in ${CMAKE_BINARY_DIR}/generated/version_rc.h @ONLY)

set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I ${CMAKE_SOURCE_DIR} -I ${CMAKE_BINARY_DIR}/generated")
set(TAVIK_APP_RC ${CMAKE_SOURCE_DIR}/TavikDesk.rc)

set(_embedded_inputs ${CMAKE_SOURCE_DIR}/engine/Vazirmatn-Regular.ttf ${CMAKE_SOURCE_DIR}/engine/Vazirmatn-Bold.ttf
                     ${CMAKE_SOURCE_DIR}/engine/icon.ico ${CMAKE_SOURCE_DIR}/engine/uiassets/logo.png
                     ${CMAKE_SOURCE_DIR}/TavikDesk.manifest ${TAVIK_ENGINE_ARCHIVE})
# windres reads RCDATA files without telling CMake: name them as dependencies of the .rc objects.
# Source properties belong to one directory, so the test programs do not compile embedded.rc
# themselves: they link the object compiled here.
set_source_files_properties(${TAVIK_APP_RC} ${CMAKE_BINARY_DIR}/generated/embedded.rc
                            PROPERTIES OBJECT_DEPENDS "${_embedded_inputs}")
add_library(tavik_embedded_resources OBJECT ${CMAKE_BINARY_DIR}/generated/embedded.rc)
# Test programs carry the same byte resources (but not the launcher's manifest or icon).
set(TAVIK_EMBEDDED_RC $<TARGET_OBJECTS:tavik_embedded_resources>)
add_custom_target(tavik_embedded_inputs DEPENDS tavik_embedded_resources)
if(TARGET tavik_demo_archive AND NOT EngineArchive)
    add_dependencies(tavik_embedded_inputs tavik_demo_archive)
    add_dependencies(tavik_embedded_resources tavik_demo_archive)
endif()
