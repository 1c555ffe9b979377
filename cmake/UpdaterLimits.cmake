# zumbrela_check_updater_max_bytes(<value>) and zumbrela_check_updater_deadline(<value>): the
# configure step's checks of ZUMBRELA_UPDATER_MAX_BYTES and ZUMBRELA_UPDATER_DEADLINE_SECONDS.
# The values are compiled in as they are written, so a value the program would read otherwise
# is refused here: a cap of 2^63 or more would turn negative (no cap at all), a number with a
# leading zero is octal to the compiler, and a deadline is counted in milliseconds in an int.

function(zumbrela_check_updater_max_bytes value)
  if(NOT value MATCHES "^(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "ZUMBRELA_UPDATER_MAX_BYTES must be a number of bytes (decimal digits, "
                        "no leading zero), not \"${value}\"")
  endif()
  string(LENGTH "${value}" _length)
  # Too long for CMake's own arithmetic: compared as text, digits of equal length.
  if(_length GREATER 19 OR (_length EQUAL 19 AND value STRGREATER "9223372036854775807"))
    message(FATAL_ERROR "ZUMBRELA_UPDATER_MAX_BYTES must be below 2^63 (at most "
                        "9223372036854775807), not ${value}")
  endif()
endfunction()

function(zumbrela_check_updater_deadline value)
  if(NOT value MATCHES "^(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "ZUMBRELA_UPDATER_DEADLINE_SECONDS must be a number of seconds (decimal "
                        "digits, no leading zero), not \"${value}\"")
  endif()
  string(LENGTH "${value}" _length)
  if(_length GREATER 7 OR value GREATER 2147483)
    message(FATAL_ERROR "ZUMBRELA_UPDATER_DEADLINE_SECONDS must be at most 2147483, not ${value}")
  endif()
endfunction()
