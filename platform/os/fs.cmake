# The file-system part of the OS layer: the drive map and the calls that take
# the path model's Windows-form texts.
add_library(corvesta_osfs STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DriveMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileSystem.cpp)
target_link_libraries(corvesta_osfs PUBLIC corvesta_os)
