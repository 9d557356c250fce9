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

# The package's documents, written from the templates in data/ with the brand
# and installed like the desktop files (rows of TANDREL_INSTALLED_DATA, so the
# install tests check them too): the machine-readable copyright file and the
# changelog in the package's documentation folder, and the manual page.
# Debian keeps the changelog and manual pages compressed with `gzip -9n`,
# which writes no file name or time stamp, so equal text gives equal bytes.
find_program(TANDREL_GZIP gzip REQUIRED)
block(PROPAGATE TANDREL_INSTALLED_DATA)
    string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" release "${TANDREL_RELEASE_DATE}")
    set(year ${CMAKE_MATCH_1})
    set(month ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_3})
    set(TANDREL_RELEASE_YEAR ${year})
    # The changelog's date is midnight UTC of the release date, in RFC 2822's
    # form, with its weekday (Sakamoto's method; 0 is Sunday).
    set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR month_index "${month} - 1")
    list(GET month_offsets ${month_index} month_offset)
    set(weekday_year ${year})
    if(month LESS 3)
        math(EXPR weekday_year "${year} - 1")
    endif()
    math(EXPR weekday "(${weekday_year} + ${weekday_year} / 4 - ${weekday_year} / 100 \
        + ${weekday_year} / 400 + ${month_offset} + ${day}) % 7")
    set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
    list(GET weekday_names ${weekday} weekday_name)
    set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET month_names ${month_index} month_name)
    set(TANDREL_RELEASE_DATE_RFC2822 "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000")
    # The manual page's title, and the values that it shows as paths and
    # addresses with each "-" as roff's "\-", so that they copy as typed.
    string(TOUPPER "${TANDREL_PROGRAM_NAME}" TANDREL_MAN_TITLE)
    string(REPLACE "-" "\\-" TANDREL_MAN_IDENTIFIER "${APP_IDENTIFIER}")
    string(REPLACE "-" "\\-" TANDREL_MAN_START "${APP_START}")

    set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
    cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH root)
    set(template_dir "${root}/data")
    set(written_dir "${CMAKE_BINARY_DIR}/data")
    # Installed path, template and whether it is compressed, in threes.
    set(documents
        "${doc_dir}/copyright" copyright.in plain
        "${doc_dir}/changelog.gz" changelog.in gzip
        "${CMAKE_INSTALL_MANDIR}/man1/${TANDREL_PROGRAM_NAME}.1.gz" program.1.in gzip)
    while(documents)
        list(POP_FRONT documents destination template form)
        cmake_path(GET destination FILENAME name)
        cmake_path(GET destination PARENT_PATH directory)
        set(written "${written_dir}/${name}")
        if(form STREQUAL "gzip")
            string(REGEX REPLACE "\\.gz$" "" text_name "${name}")
            configure_file("${template_dir}/${template}" "${written_dir}/${text_name}" @ONLY)
            execute_process(COMMAND "${TANDREL_GZIP}" -9n -c "${written_dir}/${text_name}"
                OUTPUT_FILE "${written}" RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                message(FATAL_ERROR
                    "gzip could not compress ${written_dir}/${text_name}: ${status}")
            endif()
        else()
            configure_file("${template_dir}/${template}" "${written}" @ONLY)
        endif()
        install(FILES "${written}" DESTINATION "${directory}")
        list(APPEND TANDREL_INSTALLED_DATA "${destination}" "${written}")
    endwhile()
endblock()

# A source package, if ever asked for, leaves out the build trees and git.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
