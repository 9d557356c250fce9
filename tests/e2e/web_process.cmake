# Which web processes the window's pages run in: the hand-over stays in the
# start page's, another site gets its own (web_process_test.py).
tandrel_e2e(web_process_test.py web_process_swap web_process_refusals)
