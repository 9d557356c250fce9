# Brotli's decoder for the Windows build: compiled with the build's own
# toolchain from Debian's source package, which tools/brotli-source unpacks
# into the build tree. Nothing of it is committed.
include_guard(GLOBAL)

set(TANDREL_BROTLI_SOURCE "" CACHE PATH
    "An unpacked Brotli source tree for the Windows build; empty for Debian's, unpacked into the build tree")

function(tandrel_brotli_decoder target)
    set(tree "${TANDREL_BROTLI_SOURCE}")
    if(NOT tree)
        execute_process(
            COMMAND "${PROJECT_SOURCE_DIR}/tools/brotli-source" "${CMAKE_BINARY_DIR}/_deps/brotli"
            OUTPUT_VARIABLE tree
            RESULT_VARIABLE status
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "tools/brotli-source could not unpack Debian's brotli source (see above)")
        endif()
    endif()
    if(NOT EXISTS "${tree}/c/include/brotli/decode.h")
        message(FATAL_ERROR "\"${tree}\" is no Brotli source tree (no c/include/brotli/decode.h)")
    endif()
    file(GLOB sources "${tree}/c/common/*.c" "${tree}/c/dec/*.c")
    # Third-party code: built without the project's warning flags.
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} SYSTEM PUBLIC "${tree}/c/include")
endfunction()
