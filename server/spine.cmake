# The upload server spine: the listener with its connected clients and
# waiting queue, and the connection threads.
add_library(corvesta_server STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Corvesta_settings.cpp)
target_link_libraries(corvesta_server PUBLIC corvesta_realms corvesta_realmwriter corvesta_http corvesta_net corvesta_loop corvesta_core)
