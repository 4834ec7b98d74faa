# The interface types from a real installed TAO: finds ACE and TAO, generates the C++ types from
# interface/Configurator.idl with tao_idl at build time (generated stubs refuse every TAO version
# but the one that made them, so they are never committed), and builds them as vesk_interface,
# the target the configurator links whichever ORB is underneath.
#
# Hints: the environment variables ACE_ROOT and TAO_ROOT, or the usual CMake search paths
# (CMAKE_PREFIX_PATH). Headers: $ACE_ROOT/ace, $TAO_ROOT/tao; libraries: $ACE_ROOT/lib;
# tao_idl: $ACE_ROOT/bin.

set(_vesk_ace_root "$ENV{ACE_ROOT}")
set(_vesk_tao_root "$ENV{TAO_ROOT}")
if(NOT _vesk_tao_root AND _vesk_ace_root)
  set(_vesk_tao_root "${_vesk_ace_root}/TAO")
endif()

find_path(VESK_ACE_INCLUDE_DIR ace/ACE.h HINTS "${_vesk_ace_root}" PATH_SUFFIXES include)
find_path(VESK_TAO_INCLUDE_DIR tao/ORB.h HINTS "${_vesk_tao_root}" "${_vesk_ace_root}"
  PATH_SUFFIXES include)
find_library(VESK_ACE_LIBRARY ACE HINTS "${_vesk_ace_root}/lib")
find_library(VESK_TAO_LIBRARY TAO HINTS "${_vesk_ace_root}/lib" "${_vesk_tao_root}/lib")
find_program(VESK_TAO_IDL tao_idl HINTS "${_vesk_ace_root}/bin" "${_vesk_tao_root}/bin")

set(_vesk_tao_missing "")
foreach(_piece VESK_ACE_INCLUDE_DIR VESK_TAO_INCLUDE_DIR VESK_ACE_LIBRARY VESK_TAO_LIBRARY
               VESK_TAO_IDL)
  if(NOT ${_piece})
    list(APPEND _vesk_tao_missing "${_piece}")
  endif()
endforeach()
if(_vesk_tao_missing)
  list(JOIN _vesk_tao_missing ", " _vesk_tao_missing)
  message(FATAL_ERROR
    "VESK_WITH_TAO=ON needs an installed TAO, and this was not found: ${_vesk_tao_missing}. "
    "Looked for ace/ACE.h, tao/ORB.h, libACE, libTAO and tao_idl under ACE_ROOT "
    "('${_vesk_ace_root}'), TAO_ROOT ('${_vesk_tao_root}') and CMAKE_PREFIX_PATH. "
    "Set ACE_ROOT (and TAO_ROOT if TAO is not in $ACE_ROOT/TAO), or build with VESK_WITH_TAO=OFF.")
endif()
get_filename_component(_vesk_ace_libdir "${VESK_ACE_LIBRARY}" DIRECTORY)

# TAO's headers draw warnings from a modern compiler: they are system headers, so -Werror applies
# to the project's own code only. __ACE_INLINE__ matches the usual inline build of TAO.
add_library(vesk_tao INTERFACE)
target_include_directories(vesk_tao SYSTEM INTERFACE "${VESK_ACE_INCLUDE_DIR}"
  "${VESK_TAO_INCLUDE_DIR}")
target_compile_definitions(vesk_tao INTERFACE __ACE_INLINE__)
target_link_libraries(vesk_tao INTERFACE "${VESK_TAO_LIBRARY}" "${VESK_ACE_LIBRARY}")
# The ORB under the interface types, named as ours would be.
add_library(Vesk::orb ALIAS vesk_tao)
set_target_properties(vesk_tao PROPERTIES EXPORT_NAME orb)

set(_vesk_idl "${PROJECT_SOURCE_DIR}/interface/Configurator.idl")
set(_vesk_generated "${PROJECT_BINARY_DIR}/interface/generated")
# -Sa -St: no Any and no type codes, so the stubs need only TAO's and ACE's core libraries.
# -SS: no skeletons; the library registers nothing with an ORB.
add_custom_command(
  OUTPUT "${_vesk_generated}/ConfiguratorC.h" "${_vesk_generated}/ConfiguratorC.cpp"
         "${_vesk_generated}/ConfiguratorC.inl"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_vesk_generated}"
  COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${_vesk_ace_libdir}"
          "ACE_ROOT=${_vesk_ace_root}" "TAO_ROOT=${_vesk_tao_root}"
          "${VESK_TAO_IDL}" -Sa -St -SS -o "${_vesk_generated}" "${_vesk_idl}"
  DEPENDS "${_vesk_idl}"
  COMMENT "Generating the interface types from Configurator.idl with tao_idl"
  VERBATIM)

add_library(vesk_interface SHARED "${_vesk_generated}/ConfiguratorC.cpp")
add_library(Vesk::interface ALIAS vesk_interface)
target_include_directories(vesk_interface PUBLIC "$<BUILD_INTERFACE:${_vesk_generated}>")
target_link_libraries(vesk_interface PUBLIC vesk_tao)
# Generated stubs carry no export macro: they keep default visibility.
set_target_properties(vesk_interface PROPERTIES CXX_VISIBILITY_PRESET default
  VISIBILITY_INLINES_HIDDEN OFF)

if(VESK_INSTALL)
  install(TARGETS vesk_tao EXPORT VeskConfiguratorTargets COMPONENT Development)
endif()
vesk_install_library(vesk_interface interface "" "")
vesk_install_files("${VESK_INSTALL_INCLUDEDIR}" "${_vesk_generated}/ConfiguratorC.h"
  "${_vesk_generated}/ConfiguratorC.inl")
set(VESK_PC_ORB_LIBS "-lTAO -lACE")
set(VESK_PC_ORB_CFLAGS "-D__ACE_INLINE__")
