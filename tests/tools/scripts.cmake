# End-to-end cases of velmarctl: each cases/<name>.case runs the program (under the emulator in
# the Windows build) and checks exit code and output; ctest names them tools.<name>.
file(GLOB _cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cases/*.case)
set(_label ${MDAC_TARGET_LABEL})
set(_dlg "")
if(TARGET mdac_testdlg)
    set(_dlg $<TARGET_FILE:mdac_testdlg>)
endif()
foreach(_case ${_cases})
    get_filename_component(_name ${_case} NAME_WE)
    add_test(NAME tools.${_name}
        COMMAND ${CMAKE_COMMAND} -DCASE=${_case} -DEXE=$<TARGET_FILE:velmarctl>
                "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}" -DWORK=${CMAKE_BINARY_DIR}/testwork/tools.${_name}
                -DDLG=${_dlg} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/RunCase.cmake)
    # No case may wait for a window: the default dialog library then answers at once.
    set_tests_properties(tools.${_name} PROPERTIES LABELS "${_label}" TIMEOUT 300
        ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
endforeach()
# The driver loads the default dialog library from beside itself.
if(TARGET dacvelmarsrvdlg)
    add_dependencies(velmarctl dacvelmarsrvdlg)
endif()
if(TARGET mdac_testdlg)
    add_dependencies(velmarctl mdac_testdlg)
endif()

# The interactive shell, typed into a terminal (tmux) as a person would; the Windows build has
# no readline and reads plain lines.
set(_editing 1)
if(WIN32)
    set(_editing 0)
endif()
add_test(NAME tools.shell
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/shell_tmux.sh ${CMAKE_BINARY_DIR}/testwork/tools.shell
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmarctl>)
set_tests_properties(tools.shell PROPERTIES LABELS "${_label}" TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "VELMARCTL_LINE_EDITING=${_editing}")

# Settings files in every line-end style and encoding the driver reads; and a board process that
# keeps no pipe of the caller's open.
foreach(_script settings_encodings board_pipe)
    add_test(NAME tools.${_script}
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${_script}.sh ${CMAKE_BINARY_DIR}/testwork/tools.${_script}
                ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmarctl>)
    set_tests_properties(tools.${_script} PROPERTIES LABELS "${_label}" TIMEOUT 300)
endforeach()

# Under wine: the note on wine's services keeping a piped run's standard error, only when it
# applies, and the step the note names (new prefixes of its own).
if(WIN32)
    add_test(NAME tools.wine_note
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_note.sh ${CMAKE_BINARY_DIR}/testwork/tools.wine_note
                $<TARGET_FILE:velmarctl>)
    set_tests_properties(tools.wine_note PROPERTIES LABELS "${_label}" TIMEOUT 600)
endif()

# The installed tree starts, and names the file it cannot load.
set(_win OFF)
if(WIN32)
    set(_win ON)
endif()
add_test(NAME tools.installed_tree
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/testwork/tools.installed_tree
            "-DEMU=${CMAKE_CROSSCOMPILING_EMULATOR}" -DWIN=${_win} -P ${CMAKE_CURRENT_LIST_DIR}/InstallCase.cmake)
set_tests_properties(tools.installed_tree PROPERTIES LABELS "${_label}" TIMEOUT 300)

# `make demo` builds only the driver, velmarctl and the dialog library (a tree of its own), says
# where velmarctl and the picture are, and `velmarctl dialog` works after it. Native only, and not in the sanitizer build: it configures and builds a second
# (ordinary) tree, which the sanitizers would not look at.
if(NOT CMAKE_CROSSCOMPILING AND NOT MDAC_SANITIZE)
    add_test(NAME tools.make_demo
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_demo.sh ${PROJECT_SOURCE_DIR}
                ${CMAKE_BINARY_DIR}/testwork/tools.make_demo)
    set_tests_properties(tools.make_demo PROPERTIES LABELS "${_label}" TIMEOUT 900)
endif()

# `make screenshots` through the same scripts, on this build's programs: the GTK pages of a
# configured board into a folder of the test's own (the Win32 pictures need this native build's
# picture taker as well, so they are made by `make screenshots` only).
if(NOT CMAKE_CROSSCOMPILING AND NOT MDAC_SANITIZE AND TARGET mdac_xshot AND TARGET dacvelmarsrvdlg)
    add_test(NAME tools.screenshots
        COMMAND bash -c "rm -rf \"$1\" && SHOTS_ONLY=gtk SHOTS_OUT=\"$1\" SHOTS_NATIVE=\"$2\" \"$0\" && for p in output clock trigger counters; do [ -s \"$1/gtk-$p.png\" ] || { echo \"no $1/gtk-$p.png\"; exit 1; }; done"
                ${PROJECT_SOURCE_DIR}/scripts/screenshots.sh ${CMAKE_BINARY_DIR}/testwork/tools.screenshots
                ${CMAKE_BINARY_DIR})
    set_tests_properties(tools.screenshots PROPERTIES LABELS "${_label}" TIMEOUT 300
        SKIP_RETURN_CODE 77)
    add_dependencies(velmarctl mdac_xshot)
endif()
