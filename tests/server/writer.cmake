corvesta_add_test(test_realmwriter
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealmWriterTest.cpp
    LIBS corvesta_realmwriter)
