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
