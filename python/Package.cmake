# The Debian package python3-velmar (component python), included by packaging/Packaging.cmake
# before CPack: the velmar package in Debian's folder for Python 3 modules, on the driver of
# libmdacvelmar1 and Debian's NumPy.
if(NOT VELMAR_DEBIAN_DIR)
    return() # the package is not built here (not the native configuration, or no Debian build)
endif()
list(APPEND CPACK_COMPONENTS_ALL python)
mdac_install_strip(_velmar ${VELMAR_DEBIAN_DIR} python)
install(FILES ${_deb}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-velmar COMPONENT python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velmar)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The binding is built for this interpreter's version; the driver is loaded at run time (the
# dependency dpkg-shlibdeps cannot see).
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "${_runtime} (= ${_debver}), python3-numpy, ${VELMAR_PYTHON_RANGE}")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python package for the EKODACVelmar DAC driver
The velmar package scripts the EKODACVelmar driver library from Python:
it makes one module on a virtual board, a named board shared with
velmarctl, or the caller's own register access; properties read back what
the driver applied, and sample data goes in as NumPy arrays.")
