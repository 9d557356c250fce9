# Every way of starting a top-level navigation to a refused address, and
# every web spelling of the local host: no request reaches the network; the
# local host under other schemes opens no file, and no frame or subresource
# of it reaches loopback (refusal_test.py).
# drag_source is another program's window to drag a link from.
pkg_check_modules(E2E_GTK4 REQUIRED IMPORTED_TARGET gtk4)
add_executable(drag_source "${PROJECT_SOURCE_DIR}/tests/tools/drag_source.cpp")
target_link_libraries(drag_source PRIVATE PkgConfig::E2E_GTK4)
target_compile_features(drag_source PRIVATE cxx_std_20)
set_target_properties(drag_source PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
tandrel_set_warnings(drag_source)

tandrel_e2e(refusal_test.py refusal_channels refusal_drop refusal_local refusal_local_file
    refusal_local_frames     refusal_without_guard
    ARGUMENTS --drag-source "$<TARGET_FILE:drag_source>")
