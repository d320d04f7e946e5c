# Realms: the model, its conversions and queries over an immutable list.
add_library(corvesta_realms STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_realms.cpp)
target_link_libraries(corvesta_realms PUBLIC corvesta_path corvesta_text corvesta_diag)
