# The path model: XFileSpec and its file and folder operations.
add_library(corvesta_path STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PathModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PathModel_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PathModel_copy.cpp)
target_link_libraries(corvesta_path PUBLIC corvesta_text corvesta_diag corvesta_osfs)
list(APPEND CORVESTA_CORE_LIBS corvesta_path)
