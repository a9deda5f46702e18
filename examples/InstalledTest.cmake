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
file(GLOB exe "${WORK}/build/minimal_host" "${WORK}/build/minimal_host.exe")
if(ZAB)
    file(COPY "${ZAB}" DESTINATION "${WORK}/build")
endif()
run("minimal_host" ${EMU} ${exe})
if(NOT last_output MATCHES "available=1: bits=16 encoding=1 rates 25000000-600000000 Hz range=500 mV fifo=8192 bytes channels=2")
    message(FATAL_ERROR "unexpected output of the installed example:\n${last_output}")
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
message(STATUS "installed example: ${last_output}")
