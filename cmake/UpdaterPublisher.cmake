# zumbrela_check_updater_publisher(<value>): the configure step's check of
# ZUMBRELA_UPDATER_PUBLISHER_SHA256. A value that can match no certificate would fail every
# update on the users' machines; it is refused here instead. An empty value (no updater is
# trusted) passes.
function(zumbrela_check_updater_publisher digest)
  if(digest STREQUAL "")
    return()
  endif()
  string(LENGTH "${digest}" _length)
  if(NOT _length EQUAL 64 OR NOT digest MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "ZUMBRELA_UPDATER_PUBLISHER_SHA256 must be empty or 64 hexadecimal "
                        "digits (the SHA-256 of the publisher's code-signing certificate, "
                        "colons removed), not \"${digest}\"")
  endif()
endfunction()
