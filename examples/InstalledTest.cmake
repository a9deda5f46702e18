# Installs the build tree into a temporary prefix, configures the example against the installed
# package (find_package and pkg-config), builds it and runs it.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
foreach(f include/mdacvelmar/mdacvelmar.h include/mdacvelmar/side.h include/mdacvelmar/dac.h
          include/mdacvelmar/types.h)
    if(NOT EXISTS "${prefix}/${f}")
        message(FATAL_ERROR "the install lacks ${f}")
    endif()
endforeach()
# No installed binary carries debug information (it stays in the build tree): the driver, the
# dialog library, velmarctl and what is installed beside it.
if(OBJDUMP)
    file(GLOB_RECURSE libs "${prefix}/*mdacvelmar*.so.*.*.*" "${prefix}/*mdacvelmar.dll")
    if(NOT libs)
        message(FATAL_ERROR "the install lacks the driver library")
    endif()
    file(GLOB_RECURSE installed LIST_DIRECTORIES false "${prefix}/*")
    set(binaries)
    foreach(f ${installed})
        if(NOT IS_SYMLINK "${f}" AND (f MATCHES "\\.(so(\\.[0-9]+)*|dll|exe)$" OR f MATCHES "/bin/[^/.]+$"))
            list(APPEND binaries "${f}")
        endif()
    endforeach()
    foreach(bin ${binaries})
        run("objdump of ${bin}" ${OBJDUMP} -h "${bin}")
        if(last_output MATCHES "\\.debug_info")
            message(FATAL_ERROR "the installed ${bin} carries debug information")
        endif()
    endforeach()
endif()
file(GLOB_RECURSE config "${prefix}/*/mdacvelmarConfig.cmake")
file(GLOB_RECURSE pc "${prefix}/*/mdacvelmar.pc")
if(NOT config OR NOT pc)
    message(FATAL_ERROR "the install lacks the CMake package or the pkg-config file")
endif()

set(flags)
if(SANITIZE)
    # A library built with the sanitizers needs their run time in the program that loads it.
    set(flags "-DCMAKE_C_FLAGS=-fsanitize=address,undefined"
              "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
if(TOOLCHAIN)
    # A cross toolchain searches packages only below its own root: name the package folder.
    get_filename_component(pkgdir "${config}" DIRECTORY)
    list(APPEND flags "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-Dmdacvelmar_DIR=${pkgdir}")
endif()
if(BUILD_TYPE)
    list(APPEND flags "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
run("configure" ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" ${flags})
run("build" ${CMAKE_COMMAND} --build "${WORK}/build")
# On Windows the example build makes the guide's stand-in ZAB.DLL beside the hosts.
if(ZAB AND NOT EXISTS "${WORK}/build/ZAB.dll")
    message(FATAL_ERROR "the example build made no ZAB.dll")
endif()
# Each host with the line it prints when every step succeeded.
set(hosts minimal_host guide_host)
set(expect_minimal_host "available=1: bits=16 encoding=1 rates 25000000-600000000 Hz range=500 mV fifo=8192 bytes channels=2")
set(expect_guide_host "guide_host: type=0xB17 available=1 fifo=8192 bytes rate=1000000 Hz mask=0x3 sent=512 bytes, settings saved and loaded")
set(outputs "")
foreach(host ${hosts})
    file(GLOB exe "${WORK}/build/${host}" "${WORK}/build/${host}.exe")
    if(NOT exe)
        message(FATAL_ERROR "the example build made no ${host}")
    endif()
    execute_process(COMMAND ${EMU} ${exe} WORKING_DIRECTORY "${WORK}/build"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "${expect_${host}}")
        message(FATAL_ERROR "installed ${host} failed (${rc}):\n${out}\n${err}")
    endif()
    string(APPEND outputs "${out}")
endforeach()
set(last_output "${outputs}")

# The default dialog library from the installed tree, through a program in another folder than
# the driver (tools/ on Windows, bin/ on Linux): the driver finds the library in its own folder.
# Without a display the library answers at once (result -1) once it has loaded.
file(GLOB tool "${prefix}/tools/velmarctl.exe" "${prefix}/bin/velmarctl")
file(GLOB_RECURSE dialog "${prefix}/*dacvelmarsrvdlg.dll" "${prefix}/*dacvelmarsrvdlg.so")
if(tool AND dialog)
    execute_process(COMMAND ${EMU} ${tool} dialog
                    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "result=-1 library_loaded=yes")
        message(FATAL_ERROR "installed ${tool} dialog (${rc}):\n${out}\n${err}")
    endif()
    string(APPEND outputs "${out}")
endif()

# pkg-config describes the same install.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG AND NOT TOOLCHAIN)
    get_filename_component(pcdir "${pc}" DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} "${pcdir}")
    run("pkg-config" ${PKG_CONFIG} --cflags --libs mdacvelmar)
    if(NOT last_output MATCHES "-I${prefix}/include" OR NOT last_output MATCHES "-lmdacvelmar")
        message(FATAL_ERROR "pkg-config gives: ${last_output}")
    endif()
endif()
message(STATUS "installed examples:\n${outputs}")
