# The dialog library's control numbers (the Windows user finds the controls by them), the
# dialog library and velmarctl, which a case runs.
target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/dialog/win32)
add_dependencies(test_${name} dacvelmarsrvdlg)
if(TARGET velmarctl)
    add_dependencies(test_${name} velmarctl)
endif()
if(WIN32)
    target_link_libraries(test_${name} PRIVATE comctl32 user32)
endif()
# 77: with-xvfb.sh found no X server to run in (a loud skip; a failure under CI=true).
set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS "${MDAC_TARGET_LABEL};window")
