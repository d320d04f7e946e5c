corvesta_add_test(test_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParamsTest.cpp LIBS corvesta_params)
