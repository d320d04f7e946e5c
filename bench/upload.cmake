# The upload benchmark: the host program with the plug-in against a plain
# receiver over loopback. Built with everything, run by hand.
add_executable(bench_upload ${CMAKE_CURRENT_LIST_DIR}/UploadBench.cpp)
set_target_properties(bench_upload PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_upload PRIVATE Threads::Threads)
target_compile_definitions(bench_upload PRIVATE
    CORVESTA_FMHOST="$<TARGET_FILE:fmhost>"
    CORVESTA_PLUGIN="$<TARGET_FILE:CorvestaFM7>")
add_dependencies(bench_upload fmhost CorvestaFM7)
