corvesta_add_test(test_realms
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealmTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/RealmFileTest.cpp
    LIBS corvesta_realms)
