# Parameter sets and the parameter-syntax parser.
add_library(corvesta_params STATIC ${CMAKE_CURRENT_LIST_DIR}/Plugin_vars.cpp)
target_link_libraries(corvesta_params PUBLIC corvesta_text corvesta_diag)
list(APPEND CORVESTA_CORE_LIBS corvesta_params)
