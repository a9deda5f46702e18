# The test dialog libraries: their header and file names (TESTDLG_FILE, TESTDLG_NOENTRY_FILE).
target_link_libraries(test_${name} PRIVATE mdac_testdlg_api)
