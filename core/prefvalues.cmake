# The preference key and typed reads both plug-ins share.
add_library(corvesta_prefvalues STATIC ${CMAKE_CURRENT_LIST_DIR}/Plugin_prefvalues.cpp)
target_link_libraries(corvesta_prefvalues PUBLIC corvesta_diag corvesta_prefs)
list(APPEND CORVESTA_CORE_LIBS corvesta_prefvalues)
