# Packages (`make package`, or cpack in a build folder): on Linux four Debian packages, split
# as Debian splits a library, and on Windows one ZIP of the installed tree.
#   libmdacvelmar1     the driver library (no GTK: a headless host needs nothing else)
#   mdacvelmar-dialog  the default dialog library (GTK 3), which libmdacvelmar1 recommends
#   libmdacvelmar-dev  headers, CMake package, pkg-config file, the link name, docs, examples
#   mdacvelmar-tools   velmarctl, its manual page and its bash completion
# The Debian packages want a build configured with -DCMAKE_INSTALL_PREFIX=/usr (the multiarch
# library folder follows from it) and -DMDAC_DEBIAN_PACKAGE=ON (each package's changelog and
# copyright file in /usr/share/doc/<package>/); scripts/package.sh does both.
option(MDAC_DEBIAN_PACKAGE "Install the Debian changelog and copyright file of each package" OFF)
set(MDAC_PACKAGE_MAINTAINER "mdacvelmar maintainers <mdacvelmar@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

# Documentation and examples: the documentation folder on Linux, docs/ and examples/ in the
# Windows tree.
if(WIN32)
    set(_docdir docs)
    set(_exampledir examples)
else()
    set(_docdir ${CMAKE_INSTALL_DOCDIR})
    set(_exampledir ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${_docdir} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${_docdir} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/guide_host.c
              ${PROJECT_SOURCE_DIR}/examples/zab_print.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${_exampledir} COMPONENT dev)

set(CPACK_PACKAGE_NAME mdacvelmar)
set(CPACK_PACKAGE_VENDOR mdacvelmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MDAC_PACKAGE_MAINTAINER}")
set(CPACK_COMPONENTS_ALL runtime dialog dev tools)
set(CPACK_STRIP_FILES OFF) # the install strips, keeping the debug information in the build tree

if(WIN32)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "driver library for the EKODACVelmar DAC module")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME mdacvelmar-${PROJECT_VERSION}-win32)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
    include(CPack)
    return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_arch i386)
else()
    set(_arch amd64)
endif()
set(_runtime libmdacvelmar${PROJECT_VERSION_MAJOR})
set(_dialog mdacvelmar-dialog)
set(_dev libmdacvelmar-dev)
set(_tools mdacvelmar-tools)
set(_debver ${PROJECT_VERSION}-1) # upstream version and Debian revision

if(MDAC_DEBIAN_PACKAGE)
    # changelog.Debian.gz and copyright of each package; gzip -n keeps the bytes the same.
    set(_deb ${CMAKE_BINARY_DIR}/packaging)
    file(MAKE_DIRECTORY ${_deb})
    execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
                    OUTPUT_FILE ${_deb}/changelog.Debian.gz RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "gzip of packaging/changelog.Debian failed")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
    foreach(_pair runtime:${_runtime} dialog:${_dialog} dev:${_dev} tools:${_tools})
        string(REPLACE ":" ";" _pair ${_pair})
        list(GET _pair 0 _comp)
        list(GET _pair 1 _pkg)
        install(FILES ${_deb}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
                DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_pkg} COMPONENT ${_comp})
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The files are installed with the prefix the build was configured with (/usr), so that the
# pkg-config file names it, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_arch})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MDAC_PACKAGE_MAINTAINER}")
# Each package's Description is its own (synopsis, then the text), with no summary before it.
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# Dependencies from the shared libraries the binaries need (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file of the runtime package: what a package built against it depends on.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dialog is what a desktop user expects with the driver, but a headless host runs without
# it (the dialog command then answers that the library is not usable): a recommendation.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${_dialog} (= ${_debver})")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "driver library for the EKODACVelmar DAC module
The driver library of the EKODACVelmar digital-to-analog converter module,
which a host board framework loads and drives through four exported C
functions. The property dialog it opens is in the package mdacvelmar-dialog.")

set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME ${_dialog})
set(CPACK_DEBIAN_DIALOG_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "${_runtime} (= ${_debver})")
set(CPACK_DEBIAN_DIALOG_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_DIALOG_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DIALOG_DESCRIPTION "property dialog of the EKODACVelmar driver (GTK 3)
The default property-dialog library of the EKODACVelmar driver library: a
GTK 3 dialog with the DAC's settings, which the driver opens by name from
its own folder on the dialog command.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_runtime} (= ${_debver})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for the EKODACVelmar driver library
Headers, the CMake package (find_package(mdacvelmar)), the pkg-config file
and the link name of the EKODACVelmar driver library, with the host guide
and the example hosts.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# velmarctl loads the driver at run time: the dependency dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_runtime} (= ${_debver})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line host for the EKODACVelmar driver
velmarctl drives the EKODACVelmar driver library through its exports
against a virtual carrier board, as a host framework would, and shows
every register access the driver makes; it needs no hardware.
velmar-scpi serves the DAC as a network instrument: SCPI over raw TCP for
PyVISA and test-bench scripts (systemd unit included, not enabled).")

# Multi-Arch: same for the libraries and their development files, so that the amd64 and the i386
# packages install side by side (their shared files, under /usr/share and /usr/include, are the
# same bytes in both). CPack of this CMake has no Multi-Arch field: a script run after the
# packages are made adds it to their control files (and drops CPack's ldconfig scripts, which
# the trigger replaces).
set(CPACK_MDAC_MULTIARCH_SAME ${_runtime} ${_dialog} ${_dev})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/PostBuild.cmake)

# The Python package's Debian package, python3-velmar (python/Package.cmake).
include(${PROJECT_SOURCE_DIR}/python/Package.cmake)

include(CPack)
