# The XML reader and its tag tree.
add_library(corvesta_xml STATIC ${CMAKE_CURRENT_LIST_DIR}/XMLParser.cpp)
target_link_libraries(corvesta_xml PUBLIC corvesta_unistring)
list(APPEND CORVESTA_CORE_LIBS corvesta_xml)
