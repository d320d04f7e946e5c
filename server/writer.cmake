# The realm file writer: the in-place update of the realm file from the realm
# list and its atomic replacement.
add_library(corvesta_realmwriter STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_realmwriter.cpp)
target_link_libraries(corvesta_realmwriter PUBLIC corvesta_realms)
