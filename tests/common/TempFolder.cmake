# vesk_temp_folder: the private temporary folder of a test or a benchmark (TempFolder.h), which
# both the tests and the benchmarks use; either may be built without the other, so whichever
# comes first defines the target.
if(NOT TARGET vesk_temp_folder)
  add_library(vesk_temp_folder STATIC "${CMAKE_CURRENT_LIST_DIR}/TempFolder.cc")
  target_include_directories(vesk_temp_folder PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
  target_link_libraries(vesk_temp_folder PRIVATE vesk_warnings)
endif()
