# Every way of starting a top-level navigation to a refused address, and
# every web spelling of the local host: no request reaches the network
# (refusal_test.py). drag_source is another program's window to drag a link
# from.
pkg_check_modules(E2E_GTK4 REQUIRED IMPORTED_TARGET gtk4)
add_executable(drag_source "${PROJECT_SOURCE_DIR}/tests/tools/drag_source.cpp")
target_link_libraries(drag_source PRIVATE PkgConfig::E2E_GTK4)
target_compile_features(drag_source PRIVATE cxx_std_20)
set_target_properties(drag_source PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
tandrel_set_warnings(drag_source)

foreach(case IN ITEMS refusal_channels refusal_drop refusal_local refusal_without_guard)
    add_test(NAME e2e_${case}
        COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/refusal_test.py"
            --program "$<TARGET_FILE:tandrel>" --case ${case}
            --drag-source "$<TARGET_FILE:drag_source>")
    set_tests_properties(e2e_${case} PROPERTIES
        TIMEOUT 150
        SKIP_RETURN_CODE 77
        RUN_SERIAL TRUE
        LABELS e2e
        ENVIRONMENT "LSAN_OPTIONS=${TANDREL_LSAN_OPTIONS}")
endforeach()
