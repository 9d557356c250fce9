# CPack: one Debian package, "tandrel", of everything that `cmake --install`
# puts in place, below /usr. Build it with `cpack` in the build directory
# (after `cmake --build`). dpkg-shlibdeps (dpkg-dev) fills in the Depends
# field from the program's shared libraries. The icon cache and the
# desktop-file database are refreshed by the triggers of the hicolor theme
# and of desktop-file-utils, so the package has no maintainer scripts.
include_guard(GLOBAL)
include(Desktop)

# An e-mail-like contact for the Maintainer field; by default the maker at
# the domain of the identifier's first two labels reversed
# (com.tandrel.tandrel.desktop: tandrel.com).
block()
    string(REPLACE "." ";" labels "${APP_IDENTIFIER}")
    list(GET labels 0 top_label)
    list(GET labels 1 domain_label)
    set(TANDREL_PACKAGE_CONTACT "${APP_MAKER} <packages@${domain_label}.${top_label}>"
        CACHE STRING "Maintainer of the Debian package: Name <address>")
endblock()
if(NOT TANDREL_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "Invalid TANDREL_PACKAGE_CONTACT=\"${TANDREL_PACKAGE_CONTACT}\": "
        "it must read \"Name <address@domain>\"")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tandrel")
set(CPACK_PACKAGE_VERSION "${APP_VERSION}")
set(CPACK_PACKAGE_VENDOR "${APP_MAKER}")
set(CPACK_PACKAGE_CONTACT "${TANDREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TANDREL_SUMMARY}")
# The extended description, in lines that fit the 80 columns of a package
# listing; CPack indents each line for the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "${APP_NAME} opens the hosted ${APP_NAME} web app in a window of its own,\n"
    "with its sign-in and stored data kept from one run to the next. Links to\n"
    "other web sites, e-mail addresses and telephone numbers open in the\n"
    "desktop's default programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TANDREL_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TANDREL_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A source package, if ever asked for, leaves out the build trees and git.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
