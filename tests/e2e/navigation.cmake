# Navigations of the main window from the hosted app: allowed addresses load
# inside, refused ones reach the default handler whole or open nothing, and
# redirects and frames (navigation_test.py).
tandrel_e2e(navigation_test.py nav_allowed nav_refused nav_redirect_frames)
