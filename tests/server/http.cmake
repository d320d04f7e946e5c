corvesta_add_test(test_http
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnswerTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/RequestTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MultipartTest.cpp
    LIBS corvesta_http)
