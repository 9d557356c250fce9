#!/usr/bin/env bash
# Configures tests/brand (a project that only reads cmake/Brand.cmake) once
# per row below: bad values must stop configuration with a message naming the
# variable, the value and the fault; good values must reach core/brand.h as
# written.
#
# usage: check_brand.sh <cmake> <generator> <brand-check-project-dir> <work-dir>
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

cmake=$1
generator=$2
project=$3
work=$4

rows=0
mkdir -p "$work"

configure() {  # <row-name> <-D arguments>...
    local dir=$work/$1
    shift
    rm -rf "$dir"
    "$cmake" -G "$generator" -S "$project" -B "$dir" "$@" >"$dir.log" 2>&1
}

# CMake wraps long messages, so the log is read with each run of spaces and
# line breaks taken as one space.
message_says() {  # <row-name> <text>
    tr -s '\n ' '  ' <"$work/$1.log" | grep -qF -- "$2"
}

fail_row() {
    fail "$1: $2 (log: $work/$1.log)"
}

# reject <row-name> <variable> <value> <fragment of the reason>
reject() {
    local name=$1 variable=$2 value=$3 reason=$4
    rows=$((rows + 1))
    if configure "$name" "-D$variable=$value"; then
        fail_row "$name" "configuration accepted $variable=\"$value\""
    elif ! message_says "$name" "Invalid brand value $variable=\"$value\""; then
        fail_row "$name" "the message does not name $variable=\"$value\""
    elif ! message_says "$name" "$reason"; then
        fail_row "$name" "the message does not say: $reason"
    fi
}

# accept <row-name> <line expected in core/brand.h> <-D arguments>...
accept() {
    local name=$1 line=$2
    shift 2
    rows=$((rows + 1))
    if ! configure "$name" "$@"; then
        fail_row "$name" "configuration refused $*"
    elif ! grep -qxF -- "$line" "$work/$name/generated/core/brand.h"; then
        fail_row "$name" "core/brand.h lacks the line: $line"
    fi
}

https='must be an absolute address beginning with "https://"'
path='the path must be exactly "/tandrel/app"'
host_chars='may hold only lower-case letters, digits, "-" and "."'
hyphen='begins or ends with "-"'
four='must be exactly four dot-separated labels'
accent='"#" followed by exactly six hexadecimal digits'
version='must be three dot-separated decimal numbers'
empty='must not be empty'

reject start_http            APP_START "http://app.tandrel.com/tandrel/app" "$https"
reject start_upper_scheme    APP_START "HTTPS://app.tandrel.com/tandrel/app" "$https"
reject start_relative        APP_START "/tandrel/app" "$https"
reject start_empty           APP_START "" "$https"
reject start_upper_host      APP_START "https://App.tandrel.com/tandrel/app" "$host_chars"
reject start_underscore      APP_START "https://my_app.tandrel.com/tandrel/app" "$host_chars"
reject start_port            APP_START "https://app.tandrel.com:443/tandrel/app" 'a port (":...") is not allowed'
reject start_user            APP_START "https://me@app.tandrel.com/tandrel/app" 'user information ("...@") is not allowed'
reject start_query           APP_START "https://app.tandrel.com/tandrel/app?x=1" 'a query ("?...") is not allowed'
reject start_empty_query     APP_START "https://app.tandrel.com/tandrel/app?" 'a query ("?...") is not allowed'
reject start_fragment        APP_START "https://app.tandrel.com/tandrel/app#top" 'a fragment ("#...") is not allowed'
reject start_short_path      APP_START "https://app.tandrel.com/tandrel" "$path"
reject start_trailing_slash  APP_START "https://app.tandrel.com/tandrel/app/" "$path"
reject start_no_path         APP_START "https://app.tandrel.com" "$path"
reject start_upper_path      APP_START "https://app.tandrel.com/Tandrel/app" "$path"
reject start_inner_space     APP_START "https://app.tandrel.com/tandrel/ app" "$path"
reject start_host_space      APP_START "https://app .tandrel.com/tandrel/app" "$host_chars"
reject start_no_host         APP_START "https:///tandrel/app" "the host is missing"
reject start_empty_label     APP_START "https://app..tandrel.com/tandrel/app" "has an empty label"
reject start_trailing_dot    APP_START "https://app.tandrel.com./tandrel/app" "has an empty label"
reject start_leading_hyphen  APP_START "https://-app.tandrel.com/tandrel/app" "$hyphen"
reject start_trailing_hyphen APP_START "https://app.tandrel-.com/tandrel/app" "$hyphen"
reject start_ipv4            APP_START "https://10.0.0.1/tandrel/app" 'ends in the number "1"'
reject start_numeric_tld     APP_START "https://app.tandrel.123/tandrel/app" 'ends in the number "123"'
reject start_backslash       APP_START 'https:\\app.tandrel.com\tandrel\app' 'the character \ at offset 6'

reject id_three_labels       APP_IDENTIFIER "com.tandrel.desktop" "$four"
reject id_five_labels        APP_IDENTIFIER "com.tandrel.tandrel.desktop.app" "$four"
reject id_empty_label        APP_IDENTIFIER "com..tandrel.desktop" "$four"
reject id_trailing_dot       APP_IDENTIFIER "com.tandrel.tandrel.desktop." "$four"
reject id_digit_first        APP_IDENTIFIER "com.1tandrel.tandrel.desktop" "$four"
reject id_space              APP_IDENTIFIER "com.tandrel.tan drel.desktop" "$four"
reject id_empty              APP_IDENTIFIER "" "$four"
reject id_too_long           APP_IDENTIFIER "com.tandrel.$(printf 'a%.0s' {1..240}).desktop" "at most 255"

reject accent_no_hash        APP_ACCENT "1f4d3a" "$accent"
reject accent_short_form     APP_ACCENT "#fff" "$accent"
reject accent_five_digits    APP_ACCENT "#1f4d3" "$accent"
reject accent_seven_digits   APP_ACCENT "#1f4d3a0" "$accent"
reject accent_with_alpha     APP_ACCENT "#1f4d3aff" "$accent"
reject accent_bad_digit      APP_ACCENT "#1f4g3a" "$accent"
reject accent_empty          APP_ACCENT "" "$accent"

reject version_two_parts     APP_VERSION "1.0" "$version"
reject version_four_parts    APP_VERSION "1.0.0.0" "$version"
reject version_letter        APP_VERSION "1.0.x" "$version"
reject version_prefix        APP_VERSION "v1.0.0" "$version"
reject version_empty_part    APP_VERSION "1..0" "$version"
reject version_empty         APP_VERSION "" "$version"
reject version_over_16_bits  APP_VERSION "1.0.65536" "the number 65536 is larger than 65535"
reject version_many_digits   APP_VERSION "1.100000000000000000000.0" "is larger than 65535"

reject name_empty            APP_NAME "" "$empty"
reject name_ampersand        APP_NAME "Tandrel & Co" "the character & at offset 8"
reject name_less_than        APP_NAME "<b>Tandrel" "the character < at offset 0"
reject name_greater_than     APP_NAME "Tandrel>" "the character > at offset 7"
reject name_double_quote     APP_NAME 'Tandrel "Pro"' 'the character " at offset 8'
reject name_apostrophe       APP_NAME "Tandrel's" "the character ' at offset 7"
reject name_backslash        APP_NAME 'Tandrel\n' 'the character \ at offset 7'
reject name_tab              APP_NAME $'Tan\tdrel' "byte 0x09 at offset 3"
reject name_delete           APP_NAME $'Tandrel\x7f' "byte 0x7f at offset 7"
reject name_non_ascii        APP_NAME $'Caf\xc3\xa9' "byte 0xc3 at offset 3"
reject maker_empty           APP_MAKER "" "$empty"
reject maker_apostrophe      APP_MAKER "Tandrel's" "the character ' at offset 7"
reject maker_non_ascii       APP_MAKER $'Tandr\xc3\xa9l' "byte 0xc3 at offset 5"
reject extra_less_than       EXTRA_ALLOWED_HOSTS "a.example,<b>.example" "the character < at offset 10"
reject extra_non_ascii       EXTRA_ALLOWED_HOSTS $'a.example,b\xc3\xbc.example' "byte 0xc3 at offset 11"

accept default_name      'inline constexpr std::string_view APP_NAME = "Tandrel";'
accept default_accent    'inline constexpr std::string_view APP_ACCENT = "#1f4d3a";'
accept default_start     'inline constexpr std::string_view APP_START = "https://app.tandrel.com/tandrel/app";'
accept default_id        'inline constexpr std::string_view APP_IDENTIFIER = "com.tandrel.tandrel.desktop";'
accept default_version   'inline constexpr std::string_view APP_VERSION = "1.0.0";'
accept default_maker     'inline constexpr std::string_view APP_MAKER = "Tandrel";'
accept default_extra     'inline constexpr std::string_view EXTRA_ALLOWED_HOSTS = "";'
accept name_punctuation  'inline constexpr std::string_view APP_NAME = "My App; v2 ${HOME} @APP_NAME@ (beta)";' \
    '-DAPP_NAME=My App; v2 ${HOME} @APP_NAME@ (beta)'
accept start_other_host  'inline constexpr std::string_view APP_START = "https://my-app.example2.com/tandrel/app";' \
    -DAPP_START=https://my-app.example2.com/tandrel/app
accept id_other          'inline constexpr std::string_view APP_IDENTIFIER = "org._my-maker.App2.desktop";' \
    -DAPP_IDENTIFIER=org._my-maker.App2.desktop
accept accent_mixed_case 'inline constexpr std::string_view APP_ACCENT = "#ABCdef";' -DAPP_ACCENT=#ABCdef
accept version_largest   'inline constexpr std::string_view APP_VERSION = "10.0.65535";' -DAPP_VERSION=10.0.65535
accept version_zeros     'inline constexpr std::string_view APP_VERSION = "1.000000000065535.0";' \
    -DAPP_VERSION=1.000000000065535.0
accept extra_pieces      'inline constexpr std::string_view EXTRA_ALLOWED_HOSTS = "a.example, b.example,,c";' \
    '-DEXTRA_ALLOWED_HOSTS=a.example, b.example,,c'

# The override argument of tandrel_brand_header replaces the cache value and
# is checked like it.
accept override_wins     'inline constexpr std::string_view EXTRA_ALLOWED_HOSTS = "override.example;x";' \
    -DEXTRA_ALLOWED_HOSTS=cache.example '-DOVERRIDE_EXTRA_ALLOWED_HOSTS=override.example;x'
accept override_empty    'inline constexpr std::string_view EXTRA_ALLOWED_HOSTS = "";' \
    -DEXTRA_ALLOWED_HOSTS=cache.example -DOVERRIDE_EXTRA_ALLOWED_HOSTS=
rows=$((rows + 1))
if configure override_checked -DEXTRA_ALLOWED_HOSTS=cache.example '-DOVERRIDE_EXTRA_ALLOWED_HOSTS=a"b'; then
    fail_row override_checked "configuration accepted the override a\"b"
elif ! message_says override_checked \
    'Invalid brand value EXTRA_ALLOWED_HOSTS="a"b": the character " at offset 1'; then
    fail_row override_checked "the message does not name the override value"
fi

if ((failures > 0)); then
    echo "$failures of $rows brand rows failed"
    exit 1
fi
echo "all $rows brand rows passed"
