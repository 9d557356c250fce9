# What a screen reader finds of the window (accessibility_test.py).
tandrel_e2e(accessibility_test.py accessibility ARGUMENTS --title "${APP_NAME}")
