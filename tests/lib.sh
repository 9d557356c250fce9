# What the tests' shell scripts share, sourced first thing: strict mode, the
# C locale, and a count of failures, each said on standard output as one
# "FAIL ..." line; every script reports the count at its end in its own words.
set -euo pipefail
export LC_ALL=C

failures=0

# What every failure line of the script begins with, if anything.
fail_prefix=""

# fail <text>...: one more failure.
fail() {
    echo "FAIL ${fail_prefix:+$fail_prefix: }$*"
    failures=$((failures + 1))
}
