# velmarctl's manual page and bash completion, written by the built program itself
# (`velmarctl --man`, `velmarctl --completion bash`) from the command table it parses with, so
# they cannot fall behind it; installed with the tool on Linux.
if(NOT TARGET velmarctl OR WIN32)
    return()
endif()
# Where the installed velmarctl finds the driver of a package: the library folder, by the
# library's run-time name.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    target_compile_definitions(mdac_hostkit PRIVATE
        VELMARCTL_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
        VELMARCTL_DRIVER_SONAME="libmdacvelmar.so.${PROJECT_VERSION_MAJOR}")
endif()
set(_ref ${CMAKE_BINARY_DIR}/reference)
add_custom_command(
    OUTPUT ${_ref}/velmarctl.1 ${_ref}/velmarctl.1.gz ${_ref}/velmarctl.bash
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:velmarctl> "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DOUT=${_ref} -P ${CMAKE_CURRENT_LIST_DIR}/WriteReference.cmake
    DEPENDS velmarctl ${CMAKE_CURRENT_LIST_DIR}/WriteReference.cmake
    COMMENT "velmarctl manual page and bash completion"
    VERBATIM)
add_custom_target(velmarctl_reference ALL
    DEPENDS ${_ref}/velmarctl.1 ${_ref}/velmarctl.1.gz ${_ref}/velmarctl.bash)
if(TARGET test_reference)
    add_dependencies(test_reference velmarctl_reference)
endif()
install(FILES ${_ref}/velmarctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${_ref}/velmarctl.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME velmarctl COMPONENT tools)
