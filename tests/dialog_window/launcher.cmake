# The window tests run inside their own X server; the Windows build also in its own
# wineserver, on a prefix of its own, started with that display.
set(_xvfb sh ${CMAKE_CURRENT_LIST_DIR}/with-xvfb.sh)
if(WIN32)
    set(MDAC_TEST_LAUNCHER ${_xvfb} --wine ${CMAKE_BINARY_DIR}/wineprefix-x11 --
                           ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
    set(MDAC_TEST_LAUNCHER ${_xvfb} --need xdotool --need xclip --)
endif()
