corvesta_add_test(test_path
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/XFileSpecParseTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/XFileSpecFilesTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/XFileSpecCopyTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/XFileSpecThreadsTest.cpp
    LIBS corvesta_path)
