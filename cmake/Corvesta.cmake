# Helpers shared by every folder's CMakeLists.

# corvesta_add_test(NAME SOURCES files... LIBS libs... [ENVIRONMENT vars...])
# One GoogleTest executable; its tests are discovered into ctest one by one.
function(corvesta_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_LIBS} corvesta_test_support GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        CORVESTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVESTA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(props TIMEOUT 120)
    if(T_ENVIRONMENT)
        list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# corvesta_add_fuzzer(NAME SOURCES files... LIBS libs... CORPUS dir)
# With CORVESTA_FUZZ the harness links libFuzzer; otherwise it links a small
# driver that replays every file of the corpus, and ctest runs that replay.
function(corvesta_add_fuzzer name)
    cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(CORVESTA_FUZZ)
        add_executable(${name} ${F_SOURCES})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
        add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
        set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
endfunction()

# corvesta_add_bench(NAME SOURCES files... LIBS libs...): built, never run by ctest.
function(corvesta_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${name} ${B_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
