# The start page's probe and hand-over: retries while a probe hangs and after
# it fails, error statuses of the hosted app, the brand template's address,
# going back after the hand-over, an untrusted certificate of the start host,
# and a start address that redirects to a refused host (start_page_test.py).
tandrel_e2e(start_page_test.py start_retry start_status start_tls
    start_redirect)
