# The local pages: the start page produced from the brand template, and the
# content stores that tools/page_store_generator compiles from folders of
# pages.
include_guard(GLOBAL)

# tandrel_start_page(<template> <output>)
#
# Writes the start page: the template with every @NAME@, @ACCENT@ and
# @START@ replaced by APP_NAME, APP_ACCENT and APP_START, line feeds as line
# ends. The substitution is done here, once per build, and never at run time.
# CMake runs again when the template changes, so an edit reaches the page.
function(tandrel_start_page template output)
    set(NAME "${APP_NAME}")
    set(ACCENT "${APP_ACCENT}")
    set(START "${APP_START}")
    configure_file("${template}" "${output}" @ONLY NEWLINE_STYLE UNIX)
endfunction()

# tandrel_page_store(<target> FOLDER <folder> FUNCTION <qualified name>
#                    PAGES <file>... [HEADER <header>])
#
# A static library <target> whose one function, `tandrel::ContentStore
# <qualified name>()`, returns the store of every file below <folder>. PAGES
# lists those files so that editing any of them rebuilds the store; HEADER is
# included by the generated source to check it against its declaration.
function(tandrel_page_store target)
    cmake_parse_arguments(PARSE_ARGV 1 store "" "FOLDER;FUNCTION;HEADER" "PAGES")
    if(NOT store_FOLDER OR NOT store_FUNCTION OR NOT store_PAGES)
        message(FATAL_ERROR "tandrel_page_store(${target}): FOLDER, FUNCTION and PAGES are required")
    endif()
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    set(header_argument "")
    if(store_HEADER)
        set(header_argument "${store_HEADER}")
    endif()
    add_custom_command(
        OUTPUT "${source}"
        COMMAND page_store_generator "${store_FOLDER}" "${source}" "${store_FUNCTION}"
            ${header_argument}
        DEPENDS page_store_generator ${store_PAGES}
        COMMENT "Compressing the pages of ${store_FOLDER} into ${target}"
        VERBATIM)
    add_library(${target} STATIC "${source}")
    target_link_libraries(${target} PUBLIC tandrel_core)
    tandrel_set_warnings(${target})
endfunction()
