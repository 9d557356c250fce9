# Adversarial addresses navigated to in every way a page can
# (navigation_targets_test.py).
if(TARGET url_probe)
    add_test(NAME e2e_navigation_targets
        COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/navigation_targets_test.py"
            --program "$<TARGET_FILE:tandrel>" --case navigation_targets
            --probe "$<TARGET_FILE:url_probe>")
    set_tests_properties(e2e_navigation_targets PROPERTIES
        TIMEOUT 300
        SKIP_RETURN_CODE 77
        RUN_SERIAL TRUE
        LABELS e2e
        ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
endif()
