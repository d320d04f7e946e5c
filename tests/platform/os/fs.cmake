corvesta_add_test(test_osfs SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileSystemTest.cpp LIBS corvesta_osfs)
