# The support window on other screens: one CTest test per screen, each run by
# tools/wine/screen.sh on an Xvfb of that size with the screens' own Wine prefix at that dpi.
# The work areas model a Windows taskbar (at the bottom, or at the top on 1280x720); "-": none.

add_executable(screen_tests ${CMAKE_CURRENT_LIST_DIR}/screen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/screen_tests.rc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/screen_tests.rc PROPERTIES OBJECT_DEPENDS
                            ${CMAKE_SOURCE_DIR}/TavikDesk.manifest)
target_link_libraries(screen_tests PRIVATE tavik_test_support tavik_rendezvous_listener)
tavik_strict(screen_tests)
foreach(dep TavikDesk url_recorder fake_powershell)
    if(TARGET ${dep})
        add_dependencies(screen_tests ${dep})
    endif()
endforeach()

# name, screen, dpi, work area (x,y,w,h)
set(TAVIK_SCREENS
    "1366x768at96dpi|1366x768|96|0,0,1366,728"
    "1280x720at96dpi|1280x720|96|0,40,1280,680"
    "1920x1080at144dpi|1920x1080|144|0,0,1920,1020"
    "1280x1024at96dpi|1280x1024|96|-")
foreach(entry ${TAVIK_SCREENS})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 size)
    list(GET fields 2 dpi)
    list(GET fields 3 work)
    add_test(NAME SupportWindowScreen.${name}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tools/wine/in_worker.sh ${TAVIK_WINEPREFIX}
                     bash ${CMAKE_SOURCE_DIR}/tools/wine/screen.sh ${CMAKE_BINARY_DIR} ${size} ${dpi} ${work}
                     $<TARGET_FILE:screen_tests>)
    # In a worker's network namespace (its rendezvous port), on the screens' own prefix and display.
    set_tests_properties(SupportWindowScreen.${name} PROPERTIES TIMEOUT 300 RESOURCE_LOCK tavik_screens_prefix
                         ${TAVIK_WINE_WORKER})
endforeach()
