# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS), for what this
# CMake's CPack cannot say itself:
# - the field "Multi-Arch: same" in the control file of each package named in
#   CPACK_MDAC_MULTIARCH_SAME;
# - no postinst and postrm of a package with an ldconfig trigger: CPack writes scripts that only
#   call ldconfig, which the trigger (packaging/triggers) already does, once for all packages.
# The package is unpacked with dpkg-deb -R and built again with dpkg-deb -b: its files, their
# modes and its md5sums stay as CPack made them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    execute_process(COMMAND dpkg-deb -f "${deb}" Package OUTPUT_VARIABLE pkg
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -f ${deb} failed")
    endif()
    set(dir "${deb}.multiarch")
    file(REMOVE_RECURSE "${dir}")
    execute_process(COMMAND dpkg-deb -R "${deb}" "${dir}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
    endif()
    file(READ "${dir}/DEBIAN/control" control)
    if(pkg IN_LIST CPACK_MDAC_MULTIARCH_SAME AND NOT control MATCHES "(^|\n)Multi-Arch:")
        # After the Architecture field (CPack may write it first).
        string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control
               "${control}")
        if(NOT control MATCHES "\nMulti-Arch: same\n")
            message(FATAL_ERROR "no Architecture field in the control file of ${deb}")
        endif()
        file(WRITE "${dir}/DEBIAN/control" "${control}")
        message(STATUS "Multi-Arch: same: ${pkg}")
    endif()
    if(EXISTS "${dir}/DEBIAN/triggers")
        file(READ "${dir}/DEBIAN/triggers" triggers)
        if(triggers MATCHES "activate-noawait ldconfig")
            foreach(script postinst postrm)
                if(EXISTS "${dir}/DEBIAN/${script}")
                    file(READ "${dir}/DEBIAN/${script}" text)
                    string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
                    if(text STREQUAL "#!/bin/sh set -e if [ \"$1\" = \"configure\" ]; then ldconfig fi "
                       OR text STREQUAL "#!/bin/sh set -e if [ \"$1\" = \"remove\" ]; then ldconfig fi ")
                        file(REMOVE "${dir}/DEBIAN/${script}")
                        message(STATUS "${pkg}: no ${script} (the ldconfig trigger does its work)")
                    endif()
                endif()
            endforeach()
        endif()
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b "${dir}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE rc)
    file(REMOVE_RECURSE "${dir}")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -b ${deb} failed")
    endif()
endforeach()
