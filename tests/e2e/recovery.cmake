# The window comes back by itself: its web process killed, once and in a
# loop; the app's server gone after the hand-over and back, by "Try again"
# and by the network's return; a load that fails each time the app answers
# (recovery_test.py).
tandrel_e2e(recovery_test.py recovery_crash recovery_network recovery_loop)
