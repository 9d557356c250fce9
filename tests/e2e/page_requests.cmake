# Requests of pages to the shell, held against an attacker
# (page_requests_test.py): every command of every shell service, as
# tests/unit/data/shell_commands.txt lists them, and random names, from every
# kind of page.

add_test(NAME e2e_requests_every_page
    COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/page_requests_test.py"
        --program "$<TARGET_FILE:tandrel>" --identifier "${APP_IDENTIFIER}"
        --case requests_every_page)
set_tests_properties(e2e_requests_every_page PROPERTIES
    TIMEOUT 150
    SKIP_RETURN_CODE 77
    RUN_SERIAL TRUE
    LABELS e2e
    ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
