corvesta_add_test(test_path
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/XFileSpecParseTest.cpp
    LIBS corvesta_path)
