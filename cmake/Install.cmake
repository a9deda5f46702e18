# Installation: the driver library, the public headers, a CMake package with imported targets
# (find_package(mdacvelmar): mdacvelmar::mdacvelmar, the library; mdacvelmar::headers, the
# headers alone, for hosts that load the library at run time) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(mdacvelmar_headers INTERFACE)
target_include_directories(mdacvelmar_headers INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(mdacvelmar_headers PROPERTIES EXPORT_NAME headers)
add_library(mdacvelmar::headers ALIAS mdacvelmar_headers)
add_library(mdacvelmar::mdacvelmar ALIAS mdacvelmar)

set(MDAC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mdacvelmar)

# Components, as the packages split them: runtime (the driver), dialog (the default dialog
# library, with its GTK dependency on Linux), dev (the
# headers, the CMake package, the pkg-config file, the link name, the documentation and the
# examples), tools (velmarctl with its manual page and completion).
install(TARGETS mdacvelmar mdacvelmar_headers EXPORT mdacvelmarTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mdacvelmar COMPONENT dev
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT mdacvelmarTargets NAMESPACE mdacvelmar:: DESTINATION ${MDAC_INSTALL_CMAKEDIR}
        COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mdacvelmarConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/mdacvelmarConfig.cmake
    INSTALL_DESTINATION ${MDAC_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/mdacvelmarConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/mdacvelmarConfig.cmake
              ${CMAKE_BINARY_DIR}/package/mdacvelmarConfigVersion.cmake
    DESTINATION ${MDAC_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: paths relative to the prefix the package is installed in.
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(MDAC_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(MDAC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(MDAC_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    set(MDAC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
set(MDAC_PC_PREFIX "@MDAC_PC_PREFIX@") # filled in at install time, below
configure_file(${PROJECT_SOURCE_DIR}/cmake/mdacvelmar.pc.in ${CMAKE_BINARY_DIR}/package/mdacvelmar.pc.in.configured @ONLY)
# The prefix is the one given to `cmake --install --prefix`, known only at install time. The
# Windows tree is moved about as a whole: there the prefix is the file's own place.
if(WIN32)
    set(_pc_prefix "\\\${pcfiledir}/../..")
else()
    set(_pc_prefix "\${CMAKE_INSTALL_PREFIX}")
endif()
install(CODE "
    file(READ \"${CMAKE_BINARY_DIR}/package/mdacvelmar.pc.in.configured\" _pc)
    string(REPLACE \"@MDAC_PC_PREFIX@\" \"${_pc_prefix}\" _pc \"\${_pc}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/package/mdacvelmar.pc\" \"\${_pc}\")
" COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/package/mdacvelmar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The command-line host, where it is built; it finds the library beside it, in ../lib (Linux) or
# in ../bin (Windows). On Windows it goes into tools/ with the stand-in host library ZAB.DLL
# beside it, so that it starts without the host framework: the loader searches the program's
# folder for the driver's ZAB.DLL, and the driver's own folder stays free of the stand-in.
if(TARGET velmarctl)
    if(WIN32)
        install(TARGETS velmarctl RUNTIME DESTINATION tools COMPONENT tools)
        install(FILES $<TARGET_FILE:zab_standin> DESTINATION tools COMPONENT tools)
    else()
        install(TARGETS velmarctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    endif()
endif()

# Installed binaries carry no debug information. At install time the debug sections of each one
# are kept in the build tree (debug/<file>.debug) and removed from the installed copy, which
# keeps a link to that file by name, so a debugger pointed at the build tree still finds them.
# The strip and objcopy of the toolchain are used (the mingw ones for the Windows build).
set(MDAC_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
function(mdac_install_strip target destination component)
    if(NOT CMAKE_STRIP OR NOT CMAKE_OBJCOPY)
        return()
    endif()
    install(CODE "
        set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
        set(_debug \"${MDAC_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug\")
        file(MAKE_DIRECTORY \"${MDAC_DEBUG_DIR}\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${_file}\" \"\${_debug}\"
                        RESULT_VARIABLE _r1)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_file}\" RESULT_VARIABLE _r2)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --add-gnu-debuglink=\${_debug} \"\${_file}\"
                        RESULT_VARIABLE _r3)
        if(NOT _r1 EQUAL 0 OR NOT _r2 EQUAL 0 OR NOT _r3 EQUAL 0)
            message(FATAL_ERROR \"stripping \${_file} failed\")
        endif()
        message(STATUS \"Stripped: \${_file} (debug information in \${_debug})\")
    " COMPONENT ${component})
endfunction()
if(WIN32)
    mdac_install_strip(mdacvelmar ${CMAKE_INSTALL_BINDIR} runtime)
else()
    mdac_install_strip(mdacvelmar ${CMAKE_INSTALL_LIBDIR} runtime)
endif()
if(TARGET dacvelmarsrvdlg AND WIN32)
    mdac_install_strip(dacvelmarsrvdlg ${CMAKE_INSTALL_BINDIR} dialog)
elseif(TARGET dacvelmarsrvdlg)
    mdac_install_strip(dacvelmarsrvdlg ${CMAKE_INSTALL_LIBDIR} dialog)
endif()
if(TARGET velmarctl AND WIN32)
    mdac_install_strip(velmarctl tools tools)
    mdac_install_strip(zab_standin tools tools)
elseif(TARGET velmarctl)
    mdac_install_strip(velmarctl ${CMAKE_INSTALL_BINDIR} tools)
endif()
if(TARGET velmar-scpi)
    mdac_install_strip(velmar-scpi ${CMAKE_INSTALL_BINDIR} tools)
endif()

include(${PROJECT_SOURCE_DIR}/packaging/Reference.cmake)
include(${PROJECT_SOURCE_DIR}/packaging/Packaging.cmake)
