# The server's command tree and settings-folder rule, over a fake device (no network). The
# server is Linux only; on Windows this program has no tests.
if(NOT WIN32)
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/velmar-scpi)
    target_link_libraries(test_${name} PRIVATE velmar_scpi_core)
endif()
