# zumbrela_check_update_key(<value>): the configure step's check of ZUMBRELA_UPDATE_PUBLIC_KEY.
# A key that can verify nothing would fail every update on the users' machines, and a key of
# small order would let forgeries pass; both are refused here instead, with the very check the
# program makes (src/update/signing/curve_point.h).
# Needs OpenSSL::Crypto. An empty value (no key: no updater is trusted) passes.
set(_zumbrela_update_key_dir ${CMAKE_CURRENT_LIST_DIR})

function(zumbrela_check_update_key key)
  if(key STREQUAL "")
    return()
  endif()
  string(LENGTH "${key}" _length)
  if(NOT _length EQUAL 64 OR NOT key MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "ZUMBRELA_UPDATE_PUBLIC_KEY must be empty or 64 hexadecimal digits "
                        "(the public key zumbrela-sign prints), not \"${key}\"")
  endif()
  if(CMAKE_CROSSCOMPILING)
    message(WARNING "ZUMBRELA_UPDATE_PUBLIC_KEY is not checked for a curve point when cross-compiling")
    return()
  endif()
  try_run(_run _compiled ${CMAKE_BINARY_DIR}/check_update_key
          ${_zumbrela_update_key_dir}/check_update_key.cpp
          CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${_zumbrela_update_key_dir}/../src"
          LINK_LIBRARIES OpenSSL::Crypto
          CXX_STANDARD 20
          COMPILE_OUTPUT_VARIABLE _output
          ARGS ${key})
  if(NOT _compiled)
    message(FATAL_ERROR "Cannot build the check of ZUMBRELA_UPDATE_PUBLIC_KEY:\n${_output}")
  endif()
  if(_run EQUAL 3)
    message(FATAL_ERROR "ZUMBRELA_UPDATE_PUBLIC_KEY is a point of small order, which would let "
                        "forged signatures verify: \"${key}\"")
  elseif(NOT _run EQUAL 0)
    message(FATAL_ERROR "ZUMBRELA_UPDATE_PUBLIC_KEY is not an Ed25519 public key (its 64 digits "
                        "encode no point on the curve): \"${key}\"")
  endif()
endfunction()
