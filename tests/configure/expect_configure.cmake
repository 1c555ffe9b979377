# Run by the configure tests with cmake -P. Configures SOURCE afresh in BINARY with GENERATOR
# and the settings in DEFINES ("NAME=value" entries separated by "|"), then judges the outcome.
# EXPECT "accepted": configuring must complete. Any other EXPECT is the refusal's text:
# configuring must stop with an error and print it. A refusal weakened to a warning prints its
# text too, but lets configuring complete, so it fails here.
foreach(_required SOURCE BINARY GENERATOR EXPECT)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "expect_configure.cmake needs -D${_required}=...")
  endif()
endforeach()

set(_arguments)
if(NOT DEFINES STREQUAL "")
  string(REPLACE "|" ";" _defines "${DEFINES}")
  foreach(_define IN LISTS _defines)
    list(APPEND _arguments "-D${_define}")
  endforeach()
endif()

file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
                        ${_arguments}
                RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
string(REPLACE "\n" " " _flat "${_output}")
string(REGEX REPLACE "[ \t]+" " " _flat "${_flat}")

if(EXPECT STREQUAL "accepted")
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "configuring was refused (status ${_result}):\n${_output}")
  endif()
else()
  if(_result EQUAL 0)
    message(FATAL_ERROR "configuring completed, but was to be refused with \"${EXPECT}\":\n"
                        "${_output}")
  endif()
  string(FIND "${_flat}" "${EXPECT}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "configuring failed without saying \"${EXPECT}\":\n${_output}")
  endif()
endif()
message(STATUS "as expected: ${EXPECT}")
