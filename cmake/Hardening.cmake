# The hardening flags that Debian's dpkg-buildflags gives a package, with
# BIND_NOW as well, for every target of the Linux build: fortified calls of
# the C library (at -O2, where the compiler knows the buffers' sizes), the
# strong stack protector, format strings checked, and the relocations read
# only after start-up (RELRO, with every symbol bound at load, BIND_NOW).
#
# Fortification is left out where it cannot work or conflicts: without
# optimisation (a Debug build, where glibc warns and does nothing), under the
# sanitizers (which intercept the same calls), and when the flags given to
# the build already choose a level of it, as a distribution's do.
include_guard(GLOBAL)

option(TANDREL_HARDENING "Build with the hardening flags of Debian's dpkg-buildflags and BIND_NOW" ON)

set(TANDREL_FORTIFIED OFF)
if(TANDREL_HARDENING AND NOT WIN32)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    # Whether the build's calls are fortified, by these flags or the given
    # ones; the package test expects fortified calls only then.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
    set(given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
    if(given_flags MATCHES "_FORTIFY_SOURCE=[1-9]")
        set(TANDREL_FORTIFIED ON)
    elseif(NOT given_flags MATCHES "-fsanitize|_FORTIFY_SOURCE" AND NOT build_type STREQUAL "DEBUG")
        add_compile_options(-D_FORTIFY_SOURCE=2)
        set(TANDREL_FORTIFIED ON)
    endif()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
