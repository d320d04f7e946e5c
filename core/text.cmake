# Text utilities and the buffered file stream.
add_library(corvesta_text STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Plugin_common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Buffilestream.cpp)
target_link_libraries(corvesta_text PUBLIC corvesta_diag)
list(APPEND CORVESTA_CORE_LIBS corvesta_text)
