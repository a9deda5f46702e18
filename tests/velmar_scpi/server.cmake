# The network tests of velmar-scpi: pytest on Debian's interpreter through pyvisa-py's socket
# resource (python3-pyvisa, python3-pyvisa-py, python3-numpy, python3-pytest). Without them the
# test says SKIPPED and, under CI=true, fails.
set(_py /usr/bin/python3)
execute_process(COMMAND ${_py} -c "import pytest, pyvisa, pyvisa_py, numpy"
                RESULT_VARIABLE _have OUTPUT_QUIET ERROR_QUIET)
if(_have EQUAL 0)
    add_test(NAME velmar_scpi_network
             COMMAND ${_py} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/velmar_scpi
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(velmar_scpi_network PROPERTIES
        LABELS ${MDAC_TARGET_LABEL} TIMEOUT 900
        ENVIRONMENT "VELMAR_SCPI=$<TARGET_FILE:velmar-scpi>;VELMARCTL=$<TARGET_FILE_DIR:velmar-scpi>/velmarctl;PYTHONDONTWRITEBYTECODE=1")
else()
    add_test(NAME velmar_scpi_network
             COMMAND sh -c "echo 'SKIPPED: velmar-scpi network tests: install python3-pytest, python3-pyvisa, python3-pyvisa-py and python3-numpy'; test \"$CI\" != true && test \"$MDAC_REQUIRE_ALL\" != 1")
    set_tests_properties(velmar_scpi_network PROPERTIES LABELS ${MDAC_TARGET_LABEL})
endif()
