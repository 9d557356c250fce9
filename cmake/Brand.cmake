# The brand: every name, colour and address the program shows or uses is fixed
# here at configure time and reaches the code as constants in core/brand.h.
# Another brand is another build directory configured with other values.
include_guard(GLOBAL)

set(APP_NAME "Tandrel" CACHE STRING "Name shown as the window title and on the start page")
set(APP_ACCENT "#1f4d3a" CACHE STRING "Accent colour, #rrggbb")
set(APP_START "https://app.tandrel.com/tandrel/app"
    CACHE STRING "Address of the hosted app: https://<host>/tandrel/app")
set(APP_IDENTIFIER "com.tandrel.tandrel.desktop"
    CACHE STRING "Application identifier: four dot-separated labels")
set(APP_VERSION "1.0.0" CACHE STRING "Program version: major.minor.patch")
set(APP_MAKER "Tandrel" CACHE STRING "Name of the program's maker")
set(EXTRA_ALLOWED_HOSTS "" CACHE STRING "Further host names the window may show, comma-separated")

set(TANDREL_BRAND_VARIABLES
    APP_NAME APP_ACCENT APP_START APP_IDENTIFIER APP_VERSION APP_MAKER EXTRA_ALLOWED_HOSTS)
set(_TANDREL_BRAND_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/../src/core/brand.h.in")

# Stops configuration with a message naming the variable, its value and the fault.
function(_tandrel_brand_fail name value problem)
    message(FATAL_ERROR "Invalid brand value ${name}=\"${value}\": ${problem}")
endfunction()

# The values end up in a C++ string literal, an HTML page and a single-quoted
# script string, so they are kept to printable ASCII without the characters
# that would need escaping in any of those.
function(_tandrel_brand_check_text name value)
    string(REGEX MATCH "[^ -~]" byte "${value}")
    if(NOT byte STREQUAL "")
        string(FIND "${value}" "${byte}" offset)
        string(HEX "${byte}" byte_hex)
        _tandrel_brand_fail(${name} "${value}"
            "byte 0x${byte_hex} at offset ${offset} is not printable ASCII (0x20-0x7E)")
    endif()
    foreach(character IN ITEMS "&" "<" ">" "\"" "'" "\\")
        string(FIND "${value}" "${character}" position)
        if(position GREATER_EQUAL 0)
            _tandrel_brand_fail(${name} "${value}"
                "the character ${character} at offset ${position} is not allowed (none of & < > \" ' \\ may appear)")
        endif()
    endforeach()
endfunction()

function(_tandrel_brand_check_not_empty name value)
    if(value STREQUAL "")
        _tandrel_brand_fail(${name} "${value}" "it must not be empty")
    endif()
endfunction()

function(_tandrel_brand_check_accent value)
    set(hex "[0-9A-Fa-f]")
    if(NOT value MATCHES "^#${hex}${hex}${hex}${hex}${hex}${hex}$")
        _tandrel_brand_fail(APP_ACCENT "${value}"
            "it must be \"#\" followed by exactly six hexadecimal digits, like #1f4d3a")
    endif()
endfunction()

function(_tandrel_brand_check_version value)
    if(NOT value MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        _tandrel_brand_fail(APP_VERSION "${value}"
            "it must be three dot-separated decimal numbers, like 1.0.0")
    endif()
    # Each number becomes a 16-bit field of the Windows version resource.
    foreach(number IN ITEMS "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
        string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${number}")
        string(LENGTH "${digits}" length)
        if(length GREATER 5 OR digits GREATER 65535)
            _tandrel_brand_fail(APP_VERSION "${value}"
                "the number ${number} is larger than 65535")
        endif()
    endforeach()
endfunction()

function(_tandrel_brand_check_identifier value)
    string(LENGTH "${value}" length)
    if(length GREATER 255)
        _tandrel_brand_fail(APP_IDENTIFIER "${value}"
            "it is ${length} characters long; an application identifier has at most 255")
    endif()
    set(label "[A-Za-z_][A-Za-z0-9_-]*")
    if(NOT value MATCHES "^${label}\\.${label}\\.${label}\\.${label}$")
        _tandrel_brand_fail(APP_IDENTIFIER "${value}"
            "it must be exactly four dot-separated labels, each a letter or \"_\" followed by "
            "letters, digits, \"_\" or \"-\", like com.tandrel.tandrel.desktop")
    endif()
endfunction()

function(_tandrel_brand_check_start value)
    set(example "like https://app.tandrel.com/tandrel/app")
    if(NOT value MATCHES "^https://")
        _tandrel_brand_fail(APP_START "${value}"
            "it must be an absolute address beginning with \"https://\", ${example}")
    endif()
    string(LENGTH "https://" scheme_length)
    string(SUBSTRING "${value}" ${scheme_length} -1 after_scheme)
    # The host runs up to the first character that ends an authority.
    string(REGEX REPLACE "[/?#\\\\].*$" "" authority "${after_scheme}")
    string(LENGTH "${authority}" authority_length)
    string(SUBSTRING "${after_scheme}" ${authority_length} -1 rest)

    if(authority MATCHES "@")
        _tandrel_brand_fail(APP_START "${value}" "user information (\"...@\") is not allowed")
    endif()
    if(authority MATCHES ":")
        _tandrel_brand_fail(APP_START "${value}" "a port (\":...\") is not allowed")
    endif()
    if(authority STREQUAL "")
        _tandrel_brand_fail(APP_START "${value}" "the host is missing")
    endif()
    if(NOT authority MATCHES "^[a-z0-9.-]*$")
        _tandrel_brand_fail(APP_START "${value}"
            "the host \"${authority}\" may hold only lower-case letters, digits, \"-\" and \".\"")
    endif()
    string(REPLACE "." ";" labels "${authority}")
    foreach(host_label IN LISTS labels)
        if(host_label STREQUAL "")
            _tandrel_brand_fail(APP_START "${value}"
                "the host \"${authority}\" has an empty label")
        endif()
        if(host_label MATCHES "^-" OR host_label MATCHES "-$")
            _tandrel_brand_fail(APP_START "${value}"
                "the host label \"${host_label}\" begins or ends with \"-\"")
        endif()
    endforeach()
    # A host whose last label reads as a number is taken for an IPv4 address
    # by the URL parser (and fails to parse unless it is one).
    list(GET labels -1 last_label)
    if(last_label MATCHES "^[0-9]+$" OR last_label MATCHES "^0x[0-9a-f]*$")
        _tandrel_brand_fail(APP_START "${value}"
            "the host \"${authority}\" ends in the number \"${last_label}\"; it must be a domain name")
    endif()

    if(rest MATCHES "\\?")
        _tandrel_brand_fail(APP_START "${value}" "a query (\"?...\") is not allowed")
    endif()
    if(rest MATCHES "#")
        _tandrel_brand_fail(APP_START "${value}" "a fragment (\"#...\") is not allowed")
    endif()
    if(NOT rest STREQUAL "/tandrel/app")
        _tandrel_brand_fail(APP_START "${value}"
            "the path must be exactly \"/tandrel/app\", not \"${rest}\"")
    endif()
endfunction()

# tandrel_brand_header(<output_dir> [<VARIABLE> <value>]...)
#
# Validates the brand and writes <output_dir>/core/brand.h. Any brand variable
# (APP_NAME, ..., EXTRA_ALLOWED_HOSTS) may be given to override its cache value
# for this one header; overrides are validated like the cache values.
function(tandrel_brand_header output_dir)
    set(index 1)
    while(index LESS ARGC)
        set(keyword "${ARGV${index}}")
        if(NOT keyword IN_LIST TANDREL_BRAND_VARIABLES)
            message(FATAL_ERROR "tandrel_brand_header: \"${keyword}\" is not a brand variable "
                "(expected one of ${TANDREL_BRAND_VARIABLES})")
        endif()
        math(EXPR value_index "${index} + 1")
        if(NOT value_index LESS ARGC)
            message(FATAL_ERROR "tandrel_brand_header: ${keyword} is given without a value")
        endif()
        # Read through ARGV<n> so a value holding ";" stays one value.
        set(${keyword} "${ARGV${value_index}}")
        math(EXPR index "${index} + 2")
    endwhile()

    foreach(name IN ITEMS APP_NAME APP_MAKER APP_START EXTRA_ALLOWED_HOSTS)
        _tandrel_brand_check_text(${name} "${${name}}")
    endforeach()
    _tandrel_brand_check_not_empty(APP_NAME "${APP_NAME}")
    _tandrel_brand_check_not_empty(APP_MAKER "${APP_MAKER}")
    _tandrel_brand_check_accent("${APP_ACCENT}")
    _tandrel_brand_check_start("${APP_START}")
    _tandrel_brand_check_identifier("${APP_IDENTIFIER}")
    _tandrel_brand_check_version("${APP_VERSION}")

    configure_file("${_TANDREL_BRAND_TEMPLATE}" "${output_dir}/core/brand.h" @ONLY)
endfunction()
