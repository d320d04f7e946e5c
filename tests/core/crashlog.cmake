# The crash report's format, from made-up fault records: no deliberate faults.
corvesta_add_test(test_crashlog_report
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrashLogReportTest.cpp
    LIBS corvesta_crashlog)

# The crash guard and the crash log with real faults. Under the sanitizers
# these faults must reach our handler, so ASan leaves the fault signals alone.
corvesta_add_test(test_crashlog_faults
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrashLogGuardTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CrashLogFaultTest.cpp
    LIBS corvesta_crashlog corvesta_test_support
    ENVIRONMENT "ASAN_OPTIONS=allow_user_segv_handler=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0")
