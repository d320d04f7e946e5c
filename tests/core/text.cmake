corvesta_add_test(test_textutil SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextUtilTest.cpp LIBS corvesta_text)
