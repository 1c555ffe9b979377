# Run by ctest with cmake -P: scripts/check-format.sh copied where it finds no C++ files must
# fail with its own message, never pass on an empty list: once where git finds no repository
# at all, once inside a checkout (the build tree's) that holds no C++ files there.
foreach(_required SCRIPT WORK)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "check_format_outside_a_checkout.cmake needs -D${_required}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/scripts")
file(COPY "${SCRIPT}" DESTINATION "${WORK}/scripts")
get_filename_component(_above "${WORK}" DIRECTORY)
foreach(_where "no_checkout" "checkout_without_files")
  set(_env)
  if(_where STREQUAL "no_checkout")
    set(_env GIT_CEILING_DIRECTORIES=${_above})  # git stops looking above the work folder
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} bash "${WORK}/scripts/check-format.sh"
                  WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(_result EQUAL 0)
    message(FATAL_ERROR "${_where}: check-format.sh passed with no files to check:\n${_output}")
  endif()
  if(NOT _output MATCHES "check-format: ")
    message(FATAL_ERROR "${_where}: check-format.sh failed without its own message:\n${_output}")
  endif()
  message(STATUS "${_where}: refused as expected: ${_output}")
endforeach()
