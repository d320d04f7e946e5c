# Host texts of the old-style calls: the Macintosh/Windows table pairs and the
# handle-text algorithms both plug-ins share.
add_library(corvesta_hostchars STATIC ${CMAKE_CURRENT_LIST_DIR}/HostChars.cpp)
target_link_libraries(corvesta_hostchars PUBLIC corvesta_resources)
list(APPEND CORVESTA_CORE_LIBS corvesta_hostchars)
