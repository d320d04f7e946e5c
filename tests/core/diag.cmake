corvesta_add_test(test_debuglog SOURCES ${CMAKE_CURRENT_LIST_DIR}/DebugLogTest.cpp LIBS corvesta_diag)
