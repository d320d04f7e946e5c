corvesta_add_fuzzer(fuzz_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParamsFuzz.cpp LIBS corvesta_params
                    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/params)
