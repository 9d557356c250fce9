# How the program draws on a display without a GPU, and the user's own
# rendering variables left alone (rendering_test.py).
tandrel_e2e(rendering_test.py rendering_env)
