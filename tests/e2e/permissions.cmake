# Permission prompts for the hosted app's origin only, the answers kept in
# the profile, and the app's notifications on a recording notification
# server of the session bus (permissions_test.py).
tandrel_e2e(permissions_test.py permission_allow permission_deny permission_refused_frame
    ARGUMENTS --notification-server "$<TARGET_FILE:notification_server>")
# Each closes the window, and the program's leak check then runs at its end:
# with full unwinding, as for every test that ends it so.
set_tests_properties(e2e_permission_allow e2e_permission_deny e2e_permission_refused_frame
    PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS_AT_EXIT};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
