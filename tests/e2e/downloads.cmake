# Downloads land in the download folder under names of their own, whole or
# not at all, with a notification each; refused hosts are handed over
# (downloads_test.py).
tandrel_e2e(downloads_test.py download_names download_interrupted download_refused
    ARGUMENTS --notification-server "$<TARGET_FILE:notification_server>")
