# vesk_warnings: an interface target that every project target links privately.
# It carries the warning set; VESK_WERROR turns warnings into errors (on in CI).
option(VESK_WERROR "Treat compiler warnings as errors" OFF)

add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VESK_WERROR)
  target_compile_options(vesk_warnings INTERFACE -Werror)
endif()
