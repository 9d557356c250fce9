# Requests of pages to the shell, held against an attacker
# (page_requests_test.py): every command of every shell service, listed by
# shell_commands from the program's own table, and random names, from every
# kind of page.
add_executable(shell_commands "${PROJECT_SOURCE_DIR}/tests/tools/shell_commands.cpp")
target_link_libraries(shell_commands PRIVATE tandrel_core)
set_target_properties(shell_commands PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
tandrel_set_warnings(shell_commands)

add_test(NAME e2e_requests_every_page
    COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/page_requests_test.py"
        --program "$<TARGET_FILE:tandrel>" --identifier "${APP_IDENTIFIER}"
        --commands "$<TARGET_FILE:shell_commands>"
        --case requests_every_page)
set_tests_properties(e2e_requests_every_page PROPERTIES
    TIMEOUT 150
    SKIP_RETURN_CODE 77
    RUN_SERIAL TRUE
    LABELS e2e
    ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
