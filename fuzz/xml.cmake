# The XML reader over a byte stream and over lines of host text; both start
# from the same seed documents.
corvesta_add_fuzzer(fuzz_xml_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlStreamFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/XmlFuzzCommon.cpp
                    LIBS corvesta_xml CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/xml)
corvesta_add_fuzzer(fuzz_xml_strings SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlStringsFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/XmlFuzzCommon.cpp
                    LIBS corvesta_xml CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/xml)
