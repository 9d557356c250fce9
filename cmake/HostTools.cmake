# The build-time generators of tools/ for the build machine, in a cross-build:
# tools/host is configured and built with the build machine's compiler while
# this tree is configured, and page_store_generator becomes an imported
# program of this tree. An edit of the generator's source configures again.
include_guard(GLOBAL)

block()
    set(source_dir "${PROJECT_SOURCE_DIR}/tools/host")
    set(binary_dir "${CMAKE_BINARY_DIR}/host-tools")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/tools/page_store_generator.cpp" "${source_dir}/CMakeLists.txt")
    # The environment's cross compilers must not leak into the host build.
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=CC --unset=CXX
            "${CMAKE_COMMAND}" -S "${source_dir}" -B "${binary_dir}" -G "${CMAKE_GENERATOR}"
            -DCMAKE_BUILD_TYPE=Release -DTANDREL_WERROR=${TANDREL_WERROR}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(status EQUAL 0)
        execute_process(COMMAND "${CMAKE_COMMAND}" --build "${binary_dir}"
            RESULT_VARIABLE status
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Building the build-time tools for the build machine failed:\n${output}")
    endif()
    add_executable(page_store_generator IMPORTED GLOBAL)
    set_target_properties(page_store_generator PROPERTIES
        IMPORTED_LOCATION "${binary_dir}/page_store_generator")
endblock()
