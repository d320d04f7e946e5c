corvesta_add_test(test_prefstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrefStoreTest.cpp LIBS corvesta_prefs)
