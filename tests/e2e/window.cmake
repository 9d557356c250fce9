# The window's keys, mouse buttons, focus, context menu and print dialog
# (window_test.py).
tandrel_e2e(window_test.py window_keys window_focus window_menu window_print)
