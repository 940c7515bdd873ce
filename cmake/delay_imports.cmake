# Delay-loaded system DLLs for the launcher. A statically imported DLL is mapped by the loader
# before main, searched in the executable's folder first: a DLL of that name planted beside the
# launcher (a Downloads folder) would run inside it. Delay-loaded, each DLL is loaded on its
# first call, after the entry has limited the DLL search to System32. It also lets the start-up
# children begin before user32 and its display driver come up.
#
# The delay import libraries are made once at configure time from MinGW's import libraries:
# every function they name, so nothing falls back to a static import.

set(TAVIK_DELAY_DLLS bcrypt crypt32 ws2_32 shlwapi advapi32 comctl32 gdi32 user32 shell32 ole32 oleaut32
                     windowscodecs uxtheme dwmapi msimg32)

function(tavik_make_delay_import_lib name out_dir)
    set(lib ${out_dir}/lib${name}.a)
    if(EXISTS ${lib})
        return()
    endif()
    find_library(TAVIK_IMPORT_LIB_${name} NAMES ${name} REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} ${TAVIK_IMPORT_LIB_${name}}
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${CMAKE_NM} could not read ${TAVIK_IMPORT_LIB_${name}}")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ I __imp_[A-Za-z0-9_@?$]+" entries "${symbols}")
    set(def "LIBRARY ${name}.dll\nEXPORTS\n")
    set(seen "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^[0-9a-fA-F]+ I __imp_" "" fn "${entry}")
        if(NOT fn IN_LIST seen)
            list(APPEND seen ${fn})
            string(APPEND def "${fn}\n")
        endif()
    endforeach()
    if(NOT seen)
        message(FATAL_ERROR "no functions found in ${TAVIK_IMPORT_LIB_${name}}")
    endif()
    file(WRITE ${out_dir}/${name}.def "${def}")
    # dlltool names its symbols after the output file: relative names keep the build folder
    # out of them (and out of the launcher).
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll
                            --output-delaylib lib${name}.a.tmp
                    WORKING_DIRECTORY ${out_dir}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make a delay import library for ${name}")
    endif()
    file(RENAME ${lib}.tmp ${lib})
endfunction()

# Links `target` against the delay import libraries: their folder comes before the toolchain's,
# so the -l<name> its libraries ask for find them first. The delay-load helper is our own
# (delay_load.cpp): the toolchain's faults where the linker made the import tables read-only.
# Without the toolchain's delayimp a missing helper fails the link, never the start.
function(tavik_delay_imports target)
    set(dir ${CMAKE_BINARY_DIR}/delay_imports)
    file(MAKE_DIRECTORY ${dir})
    foreach(name IN LISTS TAVIK_DELAY_DLLS)
        tavik_make_delay_import_lib(${name} ${dir})
    endforeach()
    target_link_directories(${target} BEFORE PRIVATE ${dir})
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/delay_load.cpp)
endfunction()
