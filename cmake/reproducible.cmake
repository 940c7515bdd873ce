# The same source and settings give the same bytes, in any folder and at any time, so a maker
# (or anyone) can rebuild a shipped executable and compare: no link time stamps in the PE
# headers or the export tables, and no source or build folder paths in the objects. The demo
# engine is packed with fixed times and order (tools/demo_engine), and the delay import
# libraries are made under relative names (cmake/delay_imports.cmake), whose symbols would
# otherwise carry the build folder.

# The binary folder comes last: GCC applies the last map that matches, and the build folder
# may lie inside the source folder.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
add_link_options(-Wl,--no-insert-timestamp)
