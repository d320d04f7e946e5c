corvesta_add_test(test_unistring
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UniStringTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/UniConverterTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/UniStringListTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/XMLCharsTest.cpp
    LIBS corvesta_unistring corvesta_os)
