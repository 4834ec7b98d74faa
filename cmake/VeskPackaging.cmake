# Debian packages of the install rules, made by `cpack` in the build folder (after a build):
#   libvesk1     the shared libraries (component Runtime)
#   libvesk-dev  headers, link names, the CMake package and the pkg-config file (Development)
#   veskcfg      the command-line tool (Tool)
# They install under /usr with `apt-get install ./*.deb`; the dependencies on the system's
# libraries are read off the built files by dpkg-shlibdeps, and each package of ours depends on
# libvesk1 of the same version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vesk configurator: the platform's system parameters")
set(CPACK_PACKAGE_CONTACT "Vesk developers <vesk-dev@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_COMPONENTS_ALL Runtime Development Tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, which dpkg-shlibdeps would look for among the installed packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/lib")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvesk1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "The Vesk configurator's shared libraries: the configurator, the settings store, the interface types")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvesk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "The Vesk configurator's headers, CMake package and pkg-config file")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME veskcfg)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_TOOL_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "veskcfg: reads, writes, lists and watches a Vesk settings store")
include(CPack)
