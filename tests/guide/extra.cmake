# The guide test reads docs/HOST-GUIDE.md and the public headers from the source tree, and
# compares the guide's example image with velmarctl's built-in one when the tool is built
# (tools/ is configured after tests/, hence the generator expressions).
target_compile_definitions(test_${name} PRIVATE MDAC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    $<$<TARGET_EXISTS:velmarctl_core>:MDAC_HAVE_VELMARCTL=1>)
target_link_libraries(test_${name} PRIVATE $<TARGET_NAME_IF_EXISTS:velmarctl_core>)
