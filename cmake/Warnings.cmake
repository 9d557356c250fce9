# Warning flags for the project's own targets (never for third-party code).
include_guard(GLOBAL)

function(tandrel_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic
        $<$<BOOL:${TANDREL_WERROR}>:-Werror>)
endfunction()
