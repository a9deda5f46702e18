# The leak loop also runs under valgrind memcheck as its own ctest (label "valgrind"): natively
# only, and not in the sanitizer build (ASan and valgrind do not mix; LeakSanitizer checks the
# loop there).
target_link_libraries(test_${name} PRIVATE mdac_testdlg_api)
if(NOT CMAKE_CROSSCOMPILING AND NOT MDAC_SANITIZE)
    find_program(MDAC_VALGRIND valgrind)
    if(MDAC_VALGRIND)
        add_test(NAME ${name}_leak
            COMMAND ${MDAC_VALGRIND} --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect
                    --show-leak-kinds=definite,indirect --error-exitcode=99 --track-fds=no
                    $<TARGET_FILE:test_${name}> --gtest_filter=LeakLoop.*
            WORKING_DIRECTORY ${_work})
        set_tests_properties(${name}_leak PROPERTIES LABELS "${MDAC_TARGET_LABEL};valgrind" TIMEOUT 900)
    endif()
endif()
# A helper of the other word size (32-bit beside a 64-bit build, 64-bit beside a 32-bit one),
# built from the posix platform layer with the same compiler, so that the tests can run a
# process of each word size on one service. Left out (the tests say so loudly) when the
# compiler cannot build for the other word size.
if(NOT WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(_other_flag -m32)
    else()
        set(_other_flag -m64)
    endif()
    if(NOT DEFINED MDAC_OTHER_WORD_SIZE_WORKS)
        file(WRITE ${CMAKE_BINARY_DIR}/other_word_size_check.cpp "int main(){return 0;}\n")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_other_flag} ${CMAKE_BINARY_DIR}/other_word_size_check.cpp
                                -o ${CMAKE_BINARY_DIR}/other_word_size_check -pthread
                        RESULT_VARIABLE _r OUTPUT_QUIET ERROR_QUIET)
        if(_r EQUAL 0)
            set(MDAC_OTHER_WORD_SIZE_WORKS ON CACHE INTERNAL "")
        else()
            set(MDAC_OTHER_WORD_SIZE_WORKS OFF CACHE INTERNAL "")
        endif()
    endif()
    if(MDAC_OTHER_WORD_SIZE_WORKS)
        file(GLOB _peer_platform CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/posix/*.cpp)
        list(APPEND _peer_platform ${PROJECT_SOURCE_DIR}/src/platform/ProfileCodec.cpp
                                   ${PROJECT_SOURCE_DIR}/src/platform/ProfileRules.cpp)
        set(_peer ${CMAKE_BINARY_DIR}/bin/mdac_peer_other)
        add_custom_command(OUTPUT ${_peer}
            COMMAND ${CMAKE_CXX_COMPILER} ${_other_flag} -std=c++17 -O1 -D_FILE_OFFSET_BITS=64 -I${PROJECT_SOURCE_DIR}/src
                    -DMDAC_NO_FAULT_SEAM=1 -I${dir}/peer ${dir}/peer/peer_mutex.cpp ${_peer_platform} -o ${_peer} -pthread -ldl -lrt
            DEPENDS ${dir}/peer/peer_mutex.cpp ${dir}/peer/LockHost.h ${_peer_platform} ${PROJECT_SOURCE_DIR}/src/platform/Platform.h
                    ${PROJECT_SOURCE_DIR}/src/platform/Fault.h
            COMMENT "Building the ${_other_flag} peer helper" VERBATIM)
        add_custom_target(mdac_peer_other ALL DEPENDS ${_peer})
        add_dependencies(test_${name} mdac_peer_other)
    else()
        message(STATUS "No ${_other_flag} build with ${CMAKE_CXX_COMPILER}: the other-word-size tests will be skipped")
    endif()
endif()
# mdac_mixed_load (stall/mixed_load.cpp): how long single processes wait under a mixed load of
# commands, saves, loads and random kills on one service. A measuring tool run by hand, never
# by ctest (its figures depend on the machine); docs/DESIGN.md gives its figures.
if(NOT WIN32)
    add_executable(mdac_mixed_load ${dir}/stall/mixed_load.cpp)
    target_link_libraries(mdac_mixed_load PRIVATE mdac_core mdac_hostkit)
    target_compile_options(mdac_mixed_load PRIVATE ${MDAC_WARNINGS})
endif()
