# Every way of starting a top-level navigation to a refused address, and
# every web spelling of the local host: no request reaches the network
# (refusal_test.py).
tandrel_e2e(refusal_test.py refusal_channels refusal_local refusal_without_guard)
