add_library(corvesta_diag STATIC ${CMAKE_CURRENT_LIST_DIR}/Plugin_debug.cpp)
target_link_libraries(corvesta_diag PUBLIC corvesta_osfs)
list(APPEND CORVESTA_CORE_LIBS corvesta_diag)
