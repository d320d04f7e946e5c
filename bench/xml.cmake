# The XML reader against libxml2's streaming tree reader on the same documents.
find_package(LibXml2 REQUIRED)
corvesta_add_bench(bench_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlBench.cpp LIBS corvesta_xml LibXml2::LibXml2)
