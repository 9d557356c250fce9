# The window on Wayland, under a headless weston with the pixman renderer:
# first frames, the web view's size and minimum below GTK's own title bar,
# title and app id, the offline screen and the hosted app; size and minimum
# again on an output at scale 2 (wayland_test.py).
tandrel_e2e(wayland_test.py wayland wayland_scaled ARGUMENTS --identifier "${APP_IDENTIFIER}")
