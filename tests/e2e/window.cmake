# The window's keys, mouse buttons, focus, context menu and print dialog
# (window_test.py).
tandrel_e2e(window_test.py window_keys window_focus window_menu window_print)
# Ctrl+W and Ctrl+Q end the program, whose leak check then runs at its end:
# with full unwinding, as for every test that ends it so.
set_tests_properties(e2e_window_keys PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS_AT_EXIT};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
