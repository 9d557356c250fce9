# The start-up trace (trace_test.py): the program's entry point linked with
# the trace instead of its silent stand-in, beside the program itself.
add_executable(tandrel_traced "${PROJECT_SOURCE_DIR}/src/app/main.cpp")
target_link_libraries(tandrel_traced PRIVATE tandrel_app tandrel_shell tandrel_trace)
set_target_properties(tandrel_traced PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
tandrel_set_warnings(tandrel_traced)

add_test(NAME e2e_trace_timeline
    COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/trace_test.py"
        --program "$<TARGET_FILE:tandrel_traced>" --plain-program "$<TARGET_FILE:tandrel>"
        --case trace_timeline)
set_tests_properties(e2e_trace_timeline PROPERTIES
    TIMEOUT 150
    SKIP_RETURN_CODE 77
    RUN_SERIAL TRUE
    LABELS e2e
    ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS_AT_EXIT};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
