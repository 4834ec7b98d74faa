# The package: headers under include/vesk, the shared libraries with their SONAME versions, a
# CMake package VeskConfigurator with imported targets Vesk::configurator, Vesk::setting,
# Vesk::interface (and Vesk::orb, which the interface types stand on), and a pkg-config file.
#
# With VESK_INSTALL on, `cmake --install` lays it out in three components: Runtime (the shared
# libraries), Tool (veskcfg) and Development (headers, the libraries' link names, the CMake package
# and the pkg-config file). Whether it installs or not, the build tree is a CMake package of its
# own: find_package(VeskConfigurator CONFIG) with VeskConfigurator_DIR (or CMAKE_PREFIX_PATH)
# naming the build folder gives the same targets, built there.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VESK_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/vesk")
set(VESK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/VeskConfigurator")
# The public headers of the etcd backend: installed only when the backend is built.
set(VESK_ETCD_HEADER_PATTERN "Etcd*.h")

# vesk_install_library(TARGET EXPORT_NAME HEADER_DIR EXPORT_HEADER): makes TARGET one of the
# package's libraries. It takes the project's version, and its SONAME from the major version; it
# is Vesk::EXPORT_NAME in the packages; it asks C++17 of whatever links it; with VESK_INSTALL on, it is installed with the headers of
# HEADER_DIR (but those of the etcd backend) and its export header.
function(vesk_install_library target export_name header_dir export_header)
  # $ORIGIN: an installed library finds the others of the package beside it.
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name} INSTALL_RPATH "$ORIGIN"
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${target} INTERFACE "$<INSTALL_INTERFACE:${VESK_INSTALL_INCLUDEDIR}>")
  # Its headers are C++17: a consumer that links it compiles with at least that.
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_property(GLOBAL APPEND PROPERTY VESK_PACKAGE_TARGETS ${target})
  if(NOT VESK_INSTALL)
    return()
  endif()
  install(TARGETS ${target} EXPORT VeskConfiguratorTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)
  if(header_dir)
    install(DIRECTORY "${header_dir}/" DESTINATION "${VESK_INSTALL_INCLUDEDIR}"
      COMPONENT Development PATTERN "${VESK_ETCD_HEADER_PATTERN}" EXCLUDE)
  endif()
  if(export_header)
    install(FILES "${export_header}" DESTINATION "${VESK_INSTALL_INCLUDEDIR}" COMPONENT Development)
  endif()
endfunction()

# vesk_install_program(TARGET): a program of the package, installed in bin/ (component Tool).
function(vesk_install_program target)
  if(VESK_INSTALL)
    install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Tool)
  endif()
endfunction()

# vesk_install_files(DESTINATION FILES...): development files of the package, such as the IDL.
function(vesk_install_files destination)
  if(VESK_INSTALL)
    install(FILES ${ARGN} DESTINATION "${destination}" COMPONENT Development)
  endif()
endfunction()

# vesk_install_etcd_headers(HEADER_DIR): the etcd backend's headers of HEADER_DIR, when it is built.
function(vesk_install_etcd_headers header_dir)
  if(VESK_INSTALL AND VESK_WITH_ETCD)
    file(GLOB headers "${header_dir}/${VESK_ETCD_HEADER_PATTERN}")
    vesk_install_files("${VESK_INSTALL_INCLUDEDIR}" ${headers})
  endif()
endfunction()

# vesk_export_package(): called once every library is defined. Writes the build tree's package
# and, with VESK_INSTALL on, installs the CMake package and the pkg-config file. A pkg-config
# consumer links our ORB, unless the build stands on a real TAO, which sets VESK_PC_ORB_LIBS
# itself, and our settings library, unless a platform build links its own in its place.
function(vesk_export_package)
  get_property(targets GLOBAL PROPERTY VESK_PACKAGE_TARGETS)
  if(TARGET vesk_tao)
    list(APPEND targets vesk_tao)
  endif()
  export(TARGETS ${targets} NAMESPACE Vesk::
    FILE "${PROJECT_BINARY_DIR}/VeskConfiguratorTargets.cmake")
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/VeskConfiguratorConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/VeskConfiguratorConfig.cmake"
    INSTALL_DESTINATION "${PROJECT_BINARY_DIR}" INSTALL_PREFIX "${PROJECT_BINARY_DIR}")
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/VeskConfiguratorConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  if(NOT VESK_INSTALL)
    return()
  endif()

  set(package "${PROJECT_BINARY_DIR}/package")
  install(EXPORT VeskConfiguratorTargets NAMESPACE Vesk:: DESTINATION "${VESK_INSTALL_CMAKEDIR}"
    COMPONENT Development)
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/VeskConfiguratorConfig.cmake.in"
    "${package}/VeskConfiguratorConfig.cmake" INSTALL_DESTINATION "${VESK_INSTALL_CMAKEDIR}")
  install(FILES "${package}/VeskConfiguratorConfig.cmake"
    "${PROJECT_BINARY_DIR}/VeskConfiguratorConfigVersion.cmake"
    DESTINATION "${VESK_INSTALL_CMAKEDIR}" COMPONENT Development)

  if(NOT DEFINED VESK_PC_ORB_LIBS)
    set(VESK_PC_ORB_LIBS "-lvesk_orb")
  endif()
  if(VESK_PLATFORM_SETTING_LIBRARY)
    set(VESK_PC_SETTING_LIBS "")
  else()
    set(VESK_PC_SETTING_LIBS "-lvesk_setting")
  endif()
  file(RELATIVE_PATH VESK_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/vesk-configurator.pc.in"
    "${package}/vesk-configurator.pc" @ONLY)
  install(FILES "${package}/vesk-configurator.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    COMPONENT Development)
endfunction()
