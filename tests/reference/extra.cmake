# The manual page and completion are checked in process against velmarctl's command table, and
# (Linux) as the build wrote them for installing, by running the completion in bash. tools/ is
# configured after tests/, hence the generator expressions.
target_link_libraries(test_${name} PRIVATE $<TARGET_NAME_IF_EXISTS:velmarctl_core>)
set(_ref ${CMAKE_BINARY_DIR}/reference)
target_compile_definitions(test_${name} PRIVATE
    $<$<TARGET_EXISTS:velmarctl_core>:MDAC_HAVE_VELMARCTL=1>
    $<$<TARGET_EXISTS:velmarctl_reference>:MDAC_MAN_PAGE="${_ref}/velmarctl.1">
    $<$<TARGET_EXISTS:velmarctl_reference>:MDAC_COMPLETION="${_ref}/velmarctl.bash">)
