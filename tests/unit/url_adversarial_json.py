"""Writes the end-to-end tests' adversarial addresses (tests/e2e/url_corpus.py)
as JSON, [[input, base or null], ...], for the URL parser's unit tests.

Usage: url_adversarial_json.py E2E_DIR OUTPUT
"""
import json
import sys

sys.path.insert(0, sys.argv[1])
import url_corpus  # noqa: E402

with open(sys.argv[2], "w", encoding="utf-8") as out:
    json.dump([[address, base] for address, base in url_corpus.adversarial()], out)
