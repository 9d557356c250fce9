# Our URL parser against the web view's own (url_differential_test.py).
if(TARGET url_probe)
    add_test(NAME e2e_url_differential
        COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/url_differential_test.py"
            --program "$<TARGET_FILE:tandrel>" --case url_differential
            --probe "$<TARGET_FILE:url_probe>" --data "${TANDREL_REFERENCE_DATA_DIR}")
    set_tests_properties(e2e_url_differential PROPERTIES
        TIMEOUT 180
        SKIP_RETURN_CODE 77
        RUN_SERIAL TRUE
        LABELS e2e
        ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
endif()
