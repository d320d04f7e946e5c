corvesta_add_test(test_xmlparser SOURCES ${CMAKE_CURRENT_LIST_DIR}/XMLParserTest.cpp LIBS corvesta_xml)
