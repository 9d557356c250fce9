# Link-click interception and new-window requests (link_click_test.py,
# new_window_test.py): one program start per case.
tandrel_e2e(link_click_test.py click_intercepted click_left_alone)
tandrel_e2e(new_window_test.py newwin_requests)
