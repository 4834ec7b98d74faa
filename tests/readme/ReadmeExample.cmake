# The host example of the README and its copy in the header comment of SystemConfiguratorImpl.h.
#
#   cmake -DMODE=extract -DREADME=README.md -DOUTPUT=ReadmeHost.cc -P ReadmeExample.cmake
#     writes the ```cpp block under "## A host in ten lines" to OUTPUT, as it stands;
#   cmake -DMODE=compare -DREADME=README.md -DHEADER=SystemConfiguratorImpl.h -P ReadmeExample.cmake
#     fails unless the header's block between "// ```cpp" and "// ```", without its comment
#     markers, is the same text;
#   cmake -DMODE=run -DPROGRAM=readme_host -P ReadmeExample.cmake
#     runs the built example on the in-memory store and fails unless it exits 0 and prints 443.
# Every failure names what it looked for.
cmake_minimum_required(VERSION 3.25)

set(heading "## A host in ten lines")

# The text between the line `opening` and the line `closing` that follows it in `text`.
function(vesk_block text opening closing where out)
  string(FIND "${text}" "\n${opening}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${where}: no line \"${opening}\"")
  endif()
  string(LENGTH "\n${opening}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "\n${rest}" "\n${closing}\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${where}: the block opened by \"${opening}\" has no line \"${closing}\"")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# The README's example: the first ```cpp block after the heading, before the next heading.
function(vesk_readme_example out)
  file(READ "${README}" text)
  string(FIND "${text}" "\n${heading}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README}: no heading \"${heading}\"")
  endif()
  string(SUBSTRING "${text}" ${at} -1 section)
  string(LENGTH "\n${heading}\n" skip)
  string(SUBSTRING "${section}" ${skip} -1 body)
  string(FIND "${body}" "\n## " next)
  if(NOT next EQUAL -1)
    string(SUBSTRING "${body}" 0 ${next} body)
  endif()
  vesk_block("\n${body}" "```cpp" "```" "${README}, under \"${heading}\"" block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "extract")
  vesk_readme_example(example)
  file(WRITE "${OUTPUT}" "${example}")
elseif(MODE STREQUAL "compare")
  vesk_readme_example(example)
  file(READ "${HEADER}" text)
  vesk_block("${text}" "// ```cpp" "// ```" "${HEADER}" commented)
  # Each line of the header's copy is "// " and the line, or "//" alone for an empty line.
  set(copy "\n${commented}")
  string(REPLACE "\n// " "\n" copy "${copy}")
  set(before "")
  while(NOT copy STREQUAL before)
    set(before "${copy}")
    string(REPLACE "\n//\n" "\n\n" copy "${copy}")
  endwhile()
  string(SUBSTRING "${copy}" 1 -1 copy)
  if(NOT copy STREQUAL example)
    message(FATAL_ERROR "The host example of ${HEADER} is not the one of ${README}.\n"
      "README.md:\n${example}\nheader:\n${copy}")
  endif()
  message(STATUS "the header's host example is the README's")
elseif(MODE STREQUAL "run")
  # VESK_SETTINGS_DB unset: the example runs on a fresh in-memory store.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=VESK_SETTINGS_DB "${PROGRAM}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0" OR NOT output STREQUAL "443\n")
    message(FATAL_ERROR "${PROGRAM}: exit status ${status}, printed \"${output}\" (expected 443)"
      "\n${errors}")
  endif()
  message(STATUS "the README's host printed 443")
else()
  message(FATAL_ERROR "MODE must be extract, compare or run, not \"${MODE}\"")
endif()
