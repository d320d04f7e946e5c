corvesta_add_bench(bench_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamBench.cpp LIBS corvesta_text)
