# Signs one Windows file in place with Authenticode (osslsigncode, SHA-256),
# run as a script so that every signing step of the build is this one:
#   cmake -DFILE=<file> -DOSSLSIGNCODE=<tool> -DCERTIFICATE=<pkcs12 file>
#         -DPASSWORD_FILE=<file> -DDESCRIPTION=<text> [-DTIMESTAMP=<url>]
#         -P SignFile.cmake
# The certificate's password is read by osslsigncode from PASSWORD_FILE; it
# never appears on a command line or in the build's output.
foreach(name IN ITEMS FILE OSSLSIGNCODE CERTIFICATE PASSWORD_FILE DESCRIPTION)
    if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
        message(FATAL_ERROR "SignFile.cmake: no ${name}")
    endif()
endforeach()
set(timestamp)
if(TIMESTAMP)
    set(timestamp -t "${TIMESTAMP}")
endif()
set(signed "${FILE}.signed")
file(REMOVE "${signed}")
execute_process(
    COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${CERTIFICATE}" -readpass "${PASSWORD_FILE}"
        -h sha256 -n "${DESCRIPTION}" ${timestamp} -in "${FILE}" -out "${signed}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    file(REMOVE "${signed}")
    message(FATAL_ERROR "Could not sign ${FILE}:\n${output}")
endif()
file(RENAME "${signed}" "${FILE}")
