# The crash log: reports of faults caught by the crash guard.
add_library(corvesta_crashlog STATIC ${CMAKE_CURRENT_LIST_DIR}/Plugin_crashlog.cpp)
target_link_libraries(corvesta_crashlog PUBLIC corvesta_diag corvesta_crashguard)
list(APPEND CORVESTA_CORE_LIBS corvesta_crashlog)
