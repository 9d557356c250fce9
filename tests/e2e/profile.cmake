# The web profile across runs, and apart from a build with another identifier
# (profile_test.py).
#
# That build is the program itself, its own sources compiled once more
# against a brand header that differs in APP_IDENTIFIER alone, and linked
# with this build's shell, core and pages (none of which reads the
# identifier at compile time but the shell's icon resource, which keeps this
# build's: the other build has no window icon). Four files of src/app to
# compile, instead of a second configure and build of the whole project.
set(other_identifier "com.tandrel.tandrel-other.desktop")
tandrel_brand_header("${CMAKE_CURRENT_BINARY_DIR}/other-identifier"
    APP_IDENTIFIER "${other_identifier}")
get_target_property(app_sources tandrel_app SOURCES)
get_target_property(app_source_dir tandrel_app SOURCE_DIR)
get_target_property(app_libraries tandrel_app LINK_LIBRARIES)
list(TRANSFORM app_sources PREPEND "${app_source_dir}/")
add_executable(tandrel_other_identifier "${app_source_dir}/main.cpp" ${app_sources})
target_include_directories(tandrel_other_identifier BEFORE PRIVATE
    "${CMAKE_CURRENT_BINARY_DIR}/other-identifier")
target_link_libraries(tandrel_other_identifier PRIVATE ${app_libraries} tandrel_shell
    tandrel_trace_off)
set_target_properties(tandrel_other_identifier PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
tandrel_set_warnings(tandrel_other_identifier)

add_test(NAME e2e_profile_persists
    COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/profile_test.py"
        --program "$<TARGET_FILE:tandrel>" --identifier "${APP_IDENTIFIER}"
        --other-program "$<TARGET_FILE:tandrel_other_identifier>"
        --other-identifier "${other_identifier}"
        --case profile_persists)
set_tests_properties(e2e_profile_persists PROPERTIES
    TIMEOUT 150
    SKIP_RETURN_CODE 77
    RUN_SERIAL TRUE
    LABELS e2e
    ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS_AT_EXIT};UBSAN_OPTIONS=${TANDREL_UBSAN_OPTIONS}")
