# A browser's developer keys and zoom do nothing in the window
# (developer_keys_test.py).
tandrel_e2e(developer_keys_test.py developer_keys)
