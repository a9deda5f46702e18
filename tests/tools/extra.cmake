# The tool's own pieces (parsing, sample encoding, names) are tested against its static core.
target_link_libraries(test_${name} PRIVATE $<TARGET_NAME_IF_EXISTS:velmarctl_core>)
target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/velmarctl)
