# End-to-end cases of velmarctl: each cases/<name>.case runs the program (under the emulator in
# the Windows build) and checks exit code and output; ctest names them tools.<name>.
file(GLOB _cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cases/*.case)
set(_label ${MDAC_TARGET_LABEL})
set(_dlg "")
if(TARGET mdac_testdlg)
    set(_dlg $<TARGET_FILE:mdac_testdlg>)
endif()
foreach(_case ${_cases})
    get_filename_component(_name ${_case} NAME_WE)
    add_test(NAME tools.${_name}
        COMMAND ${CMAKE_COMMAND} -DCASE=${_case} -DEXE=$<TARGET_FILE:velmarctl>
                "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}" -DWORK=${CMAKE_BINARY_DIR}/testwork/tools.${_name}
                -DDLG=${_dlg} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/RunCase.cmake)
    set_tests_properties(tools.${_name} PROPERTIES LABELS "${_label}" TIMEOUT 300)
endforeach()
if(TARGET mdac_testdlg)
    add_dependencies(velmarctl mdac_testdlg)
endif()
