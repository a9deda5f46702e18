# The dialog's toolkit-free core, and the built library itself for its export.
target_link_libraries(test_${name} PRIVATE mdac_dialog_core)
add_dependencies(test_${name} dacvelmarsrvdlg)
target_compile_definitions(test_${name} PRIVATE
    DIALOG_FILE="$<TARGET_FILE_NAME:dacvelmarsrvdlg>")
