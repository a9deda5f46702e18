# A small shared library for the dynamic-loading and host-log tests, built next to the test
# program: mdacplattest.dll on Windows, libmdacplattest.so on posix.
add_library(mdac_plattest SHARED ${dir}/testlib/plattest.c)
set_target_properties(mdac_plattest PROPERTIES OUTPUT_NAME mdacplattest C_VISIBILITY_PRESET default)
target_compile_options(mdac_plattest PRIVATE ${MDAC_WARNINGS})
if(WIN32)
    set_target_properties(mdac_plattest PROPERTIES PREFIX "")
endif()
add_dependencies(test_${name} mdac_plattest)
# On posix LibraryLoad("mdacplattest") searches the loader's path, which for a dlopen called
# from the test program includes the program's run path: bin/, where the library is.
set_property(TARGET test_${name} APPEND PROPERTY BUILD_RPATH ${CMAKE_BINARY_DIR}/bin)
if(NOT WIN32)
    # A dlopen called through a sanitizer's interceptor is made from the sanitizer's library,
    # whose run path is not ours: name the folder for the loader outright as well.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/bin")
endif()
