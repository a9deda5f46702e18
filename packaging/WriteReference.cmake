# Writes velmarctl.1, velmarctl.1.gz and velmarctl.bash into OUT from the program EXE (run
# under EMU when given).
#   cmake -DEXE=<velmarctl> [-DEMU=<emulator>] -DOUT=<dir> -P WriteReference.cmake
file(MAKE_DIRECTORY "${OUT}")
foreach(what man completion)
    if(what STREQUAL "man")
        set(args --man)
        set(file "${OUT}/velmarctl.1")
    else()
        set(args --completion bash)
        set(file "${OUT}/velmarctl.bash")
    endif()
    execute_process(COMMAND ${EMU} "${EXE}" ${args} RESULT_VARIABLE rc OUTPUT_FILE "${file}.new"
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        file(REMOVE "${file}.new")
        message(FATAL_ERROR "velmarctl ${args} failed (${rc}): ${err}")
    endif()
    file(RENAME "${file}.new" "${file}")
endforeach()
# gzip -n: no name or time stamp in the archive, the same bytes from every build.
execute_process(COMMAND gzip -9nc "${OUT}/velmarctl.1" OUTPUT_FILE "${OUT}/velmarctl.1.gz"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of the manual page failed")
endif()
