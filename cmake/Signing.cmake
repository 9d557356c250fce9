# Authenticode signing of the Windows files (osslsigncode, Debian's
# package): the builder names a PKCS#12 certificate and a file that holds
# its password, and the build signs tandrel.exe before the installers pack
# it, the NSIS uninstaller, setup.exe and the MSI. Without a certificate
# nothing is signed, and configuring says so once.
include_guard(GLOBAL)

set(TANDREL_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "PKCS#12 file with the Authenticode certificate and key that sign the Windows files; empty: nothing is signed")
set(TANDREL_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
    "File that holds the certificate's password (kept outside the source tree)")
set(TANDREL_SIGNING_TIMESTAMP "" CACHE STRING
    "Time-stamping server for the signatures (an RFC 3161 or Authenticode URL); empty: none")

set(TANDREL_SIGNING OFF)
if(TANDREL_SIGNING_CERTIFICATE)
    if(NOT EXISTS "${TANDREL_SIGNING_CERTIFICATE}")
        message(FATAL_ERROR "TANDREL_SIGNING_CERTIFICATE: no file ${TANDREL_SIGNING_CERTIFICATE}")
    endif()
    if(NOT TANDREL_SIGNING_PASSWORD_FILE OR NOT EXISTS "${TANDREL_SIGNING_PASSWORD_FILE}")
        message(FATAL_ERROR "TANDREL_SIGNING_CERTIFICATE is set: TANDREL_SIGNING_PASSWORD_FILE "
            "must name the file that holds its password")
    endif()
    file(REAL_PATH "${TANDREL_SIGNING_PASSWORD_FILE}" password_file)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    string(FIND "${password_file}/" "${source_dir}/" inside)
    if(inside EQUAL 0)
        message(FATAL_ERROR "TANDREL_SIGNING_PASSWORD_FILE is inside the source tree; keep the "
            "password outside it")
    endif()
    find_program(TANDREL_OSSLSIGNCODE osslsigncode)
    if(NOT TANDREL_OSSLSIGNCODE)
        message(FATAL_ERROR "No osslsigncode to sign the Windows files (Debian package osslsigncode)")
    endif()
    set(TANDREL_SIGNING ON)
    message(STATUS "Windows files are signed with ${TANDREL_SIGNING_CERTIFICATE}")
else()
    message(STATUS "Windows files are not signed: no TANDREL_SIGNING_CERTIFICATE")
endif()

# The command that signs <file> in place, described as <description>, into
# <variable>: empty when nothing is signed.
function(tandrel_sign_command variable file description)
    set(command)
    if(TANDREL_SIGNING)
        set(command "${CMAKE_COMMAND}" "-DFILE=${file}" "-DOSSLSIGNCODE=${TANDREL_OSSLSIGNCODE}"
            "-DCERTIFICATE=${TANDREL_SIGNING_CERTIFICATE}"
            "-DPASSWORD_FILE=${TANDREL_SIGNING_PASSWORD_FILE}" "-DDESCRIPTION=${description}"
            "-DTIMESTAMP=${TANDREL_SIGNING_TIMESTAMP}"
            -P "${PROJECT_SOURCE_DIR}/cmake/SignFile.cmake")
    endif()
    set(${variable} "${command}" PARENT_SCOPE)
endfunction()
