corvesta_add_test(test_server
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ClientTest.cpp
    LIBS corvesta_server)
