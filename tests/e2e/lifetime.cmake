# Requests of pages to the shell, the window's title, one running copy per
# session, a burst of launches and a first copy that waits for the desktop
# portal (lifetime_test.py).
tandrel_e2e(lifetime_test.py
    life_start_page_commands life_commands life_second_launch life_starting life_burst
    life_slow_portal)
# Later launches end normally, and so does a burst of them.
set_tests_properties(e2e_life_second_launch e2e_life_starting e2e_life_burst
    e2e_life_slow_portal PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS_AT_EXIT};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
