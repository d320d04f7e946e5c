# The crash guard: fault signals and C++ exceptions turned into fault records.
add_library(corvesta_crashguard STATIC ${CMAKE_CURRENT_LIST_DIR}/CrashGuard.cpp)
target_link_libraries(corvesta_crashguard PUBLIC corvesta_os)
