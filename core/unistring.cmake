# 16-bit strings, character-set converters, string lists and the XML character
# classes.
add_library(corvesta_unistring STATIC
    ${CMAKE_CURRENT_LIST_DIR}/UniString.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UniConverter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UniStringList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XMLChars.cpp)
target_link_libraries(corvesta_unistring PUBLIC corvesta_resources corvesta_text)
list(APPEND CORVESTA_CORE_LIBS corvesta_unistring)
