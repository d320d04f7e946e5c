add_library(corvesta_prefs STATIC ${CMAKE_CURRENT_LIST_DIR}/PrefStore.cpp)
target_link_libraries(corvesta_prefs PUBLIC corvesta_os)
