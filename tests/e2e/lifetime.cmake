# Requests of pages to the shell, the window's title, one running copy per
# session and a burst of launches (lifetime_test.py).
tandrel_e2e(lifetime_test.py
    life_start_page_commands life_commands life_second_launch life_starting life_burst)
