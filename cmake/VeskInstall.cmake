# Installation: headers under include/vesk, the shared libraries with their SONAME versions, a
# CMake package VeskConfigurator with imported targets Vesk::configurator, Vesk::setting,
# Vesk::interface (and Vesk::orb, which the interface types stand on), and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VESK_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/vesk")
set(VESK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/VeskConfigurator")

# vesk_install_library(TARGET EXPORT_NAME HEADER_DIR EXPORT_HEADER)
function(vesk_install_library target export_name header_dir export_header)
  # $ORIGIN: an installed library finds the others of the package beside it.
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name} INSTALL_RPATH "$ORIGIN")
  target_include_directories(${target} INTERFACE "$<INSTALL_INTERFACE:${VESK_INSTALL_INCLUDEDIR}>")
  install(TARGETS ${target} EXPORT VeskConfiguratorTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  if(header_dir)
    install(DIRECTORY "${header_dir}/" DESTINATION "${VESK_INSTALL_INCLUDEDIR}")
  endif()
  if(export_header)
    install(FILES "${export_header}" DESTINATION "${VESK_INSTALL_INCLUDEDIR}")
  endif()
endfunction()

install(EXPORT VeskConfiguratorTargets NAMESPACE Vesk:: DESTINATION "${VESK_INSTALL_CMAKEDIR}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/VeskConfiguratorConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/VeskConfiguratorConfig.cmake" INSTALL_DESTINATION "${VESK_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${CMAKE_BINARY_DIR}/VeskConfiguratorConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/VeskConfiguratorConfig.cmake"
  "${CMAKE_BINARY_DIR}/VeskConfiguratorConfigVersion.cmake" DESTINATION "${VESK_INSTALL_CMAKEDIR}")

# Called once every library is defined: the ORB a pkg-config consumer links is ours, unless the
# build stands on a real TAO, which sets VESK_PC_ORB_LIBS itself.
function(vesk_install_pkgconfig)
  if(NOT DEFINED VESK_PC_ORB_LIBS)
    set(VESK_PC_ORB_LIBS "-lvesk_orb")
  endif()
  file(RELATIVE_PATH VESK_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/vesk-configurator.pc.in"
    "${CMAKE_BINARY_DIR}/vesk-configurator.pc" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/vesk-configurator.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endfunction()
