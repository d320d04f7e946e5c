add_library(corvesta_os STATIC
    ${CMAKE_CURRENT_LIST_DIR}/HostFacts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Codepage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Utf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserFolders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Random.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageSink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogSink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Syscalls.cpp)
target_link_libraries(corvesta_os PUBLIC Threads::Threads)
