# Permission prompts for the hosted app's origin only, the answers kept in
# the profile, and the app's notifications on a recording notification
# server of the session bus (permissions_test.py).
tandrel_e2e(permissions_test.py permission_allow permission_deny permission_refused_frame
    ARGUMENTS --notification-server "$<TARGET_FILE:notification_server>")
