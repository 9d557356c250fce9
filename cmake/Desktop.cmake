# Desktop integration on Linux: the .desktop file and the AppStream metainfo,
# written from the templates in data/ with the brand's values, and the install
# rules that put them, the hicolor icons and the program in place
# (GNUInstallDirs: share/applications, share/metainfo, share/icons/hicolor,
# bin). The brand values are checked by tandrel_brand_header() first; they
# hold no character that a desktop entry value or XML text would have to
# escape (none of & < > " ' \, printable ASCII only).
include_guard(GLOBAL)
include(GNUInstallDirs)

# The name of the installed program, the target built from src/app and
# src/shell/gtk. It is the same for every brand.
set(TANDREL_PROGRAM_NAME "tandrel")

set(TANDREL_RELEASE_DATE "2026-12-18"
    CACHE STRING "Release date of APP_VERSION, YYYY-MM-DD, for the AppStream metainfo")
if(NOT TANDREL_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
    message(FATAL_ERROR "Invalid TANDREL_RELEASE_DATE=\"${TANDREL_RELEASE_DATE}\": "
        "it must be a date written YYYY-MM-DD, like 2026-12-18")
endif()

# One line, used as the desktop entry's comment and the metainfo's summary.
set(TANDREL_SUMMARY "Desktop window for the ${APP_NAME} web app")
# The hosted app's origin: APP_START without its path.
string(REGEX MATCH "^https://[^/]+" TANDREL_HOMEPAGE "${APP_START}")
string(APPEND TANDREL_HOMEPAGE "/")
# Its host name alone, one of the desktop entry's search keywords.
string(REGEX MATCH "^https://([^/:]+)" _tandrel_start_host "${APP_START}")
set(TANDREL_START_HOST "${CMAKE_MATCH_1}")

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _tandrel_desktop_root)
set(TANDREL_ICON_DIR "${_tandrel_desktop_root}/icons/tandrel")
set(TANDREL_DESKTOP_FILE "${CMAKE_BINARY_DIR}/data/${APP_IDENTIFIER}.desktop")
set(TANDREL_METAINFO_FILE "${CMAKE_BINARY_DIR}/data/${APP_IDENTIFIER}.metainfo.xml")
configure_file("${_tandrel_desktop_root}/data/app.desktop.in" "${TANDREL_DESKTOP_FILE}" @ONLY)
configure_file("${_tandrel_desktop_root}/data/app.metainfo.xml.in" "${TANDREL_METAINFO_FILE}" @ONLY)

# Installed path (below the prefix) and source of every data file, in pairs;
# the install test checks exactly these.
set(TANDREL_INSTALLED_DATA
    "${CMAKE_INSTALL_DATADIR}/applications/${APP_IDENTIFIER}.desktop" "${TANDREL_DESKTOP_FILE}"
    "${CMAKE_INSTALL_DATADIR}/metainfo/${APP_IDENTIFIER}.metainfo.xml" "${TANDREL_METAINFO_FILE}")
# The loops' variables stay inside the blocks, out of the directories below.
block(PROPAGATE TANDREL_INSTALLED_DATA)
    # hicolor holds each icon under its size, named after the icon name, which
    # is the identifier: the desktop entry's Icon key and the window's icon name.
    foreach(pair IN ITEMS "16x16:16x16.png" "24x24:24x24.png" "32x32:32x32.png"
                          "48x48:48x48.png" "64x64:64x64.png" "128x128:128x128.png"
                          "256x256:128x128@2x.png" "scalable:icon.svg")
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 size)
        list(GET pair 1 source)
        cmake_path(GET source EXTENSION LAST_ONLY extension)
        list(APPEND TANDREL_INSTALLED_DATA
            "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps/${APP_IDENTIFIER}${extension}"
            "${TANDREL_ICON_DIR}/${source}")
    endforeach()
endblock()

block()
    set(remaining ${TANDREL_INSTALLED_DATA})
    while(remaining)
        list(POP_FRONT remaining destination source)
        cmake_path(GET destination PARENT_PATH directory)
        cmake_path(GET destination FILENAME name)
        install(FILES "${source}" DESTINATION "${directory}" RENAME "${name}")
    endwhile()
endblock()

# tandrel_install_program()
#
# Installs the program (the target ${TANDREL_PROGRAM_NAME}) into bin; called
# where the target is defined. The install tests expect the program as soon
# as the target exists.
function(tandrel_install_program)
    if(NOT TARGET ${TANDREL_PROGRAM_NAME})
        message(FATAL_ERROR "tandrel_install_program: there is no target ${TANDREL_PROGRAM_NAME}")
    endif()
    install(TARGETS ${TANDREL_PROGRAM_NAME} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endfunction()
