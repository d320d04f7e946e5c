corvesta_add_test(test_textutil SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextUtilTest.cpp LIBS corvesta_text)
corvesta_add_test(test_buffilestream SOURCES ${CMAKE_CURRENT_LIST_DIR}/BufFileStreamTest.cpp
    LIBS corvesta_text)
corvesta_add_test(test_hostchars SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostCharsTest.cpp LIBS corvesta_hostchars)
