# The upload request machine, fed in chunks the input chooses.
corvesta_add_fuzzer(fuzz_http SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpFuzz.cpp LIBS corvesta_http
                    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/http)
