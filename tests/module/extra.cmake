# Memory check of the module's life cycle: create, initialise, publish, command, destroy, many
# times over, and the identification reader on streams in blocks of exactly their size. Native
# builds only, when valgrind is installed.
if(NOT CMAKE_CROSSCOMPILING AND NOT MDAC_SANITIZE)
    find_program(MDAC_VALGRIND valgrind)
    if(MDAC_VALGRIND)
        add_test(NAME ${name}_valgrind
            COMMAND ${MDAC_VALGRIND} --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect
                    --show-leak-kinds=definite,indirect --error-exitcode=99
                    $<TARGET_FILE:test_${name}>
                    "--gtest_filter=Lifecycle.*:*NoMemory*:*IdentificationScan*:*DacScan*:*KeyList*:*DialogType*:*ConfigMerge*"
            WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testwork/${name})
        set_tests_properties(${name}_valgrind PROPERTIES LABELS "${MDAC_TARGET_LABEL}" TIMEOUT 900)
    endif()
endif()
