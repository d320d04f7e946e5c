# Realms: the model, its conversions and queries over an immutable list, and
# the realm file reader.
add_library(corvesta_realms STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_realms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_realmfile.cpp)
target_link_libraries(corvesta_realms PUBLIC corvesta_path corvesta_xml corvesta_text corvesta_diag corvesta_osfs)
