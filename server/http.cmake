# Request handling of the upload server: answers, form fields, the request
# state machine with its multipart body and the scan of file data, and upload
# file storage.
add_library(corvesta_http STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_answers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_fields.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_multipart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_parts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_uploadfile.cpp)
target_link_libraries(corvesta_http PUBLIC corvesta_path corvesta_text corvesta_osfs corvesta_diag)
