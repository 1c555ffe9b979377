# One version for the whole program: 1.0.<days since 2000-01-01>.<seconds since midnight / 2>,
# the numbering the Windows version block has always used, of one moment in UTC. A release sets
# SOURCE_DATE_EPOCH once (the reproducible-builds convention) so that every artifact built from
# it, on every system and in every build folder, carries the same version; without it the
# moment is the first configure time of the build folder.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(_zumbrela_epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT _zumbrela_epoch MATCHES "^[0-9]+$" OR _zumbrela_epoch LESS 946684800
     OR _zumbrela_epoch GREATER 5000000000)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970 after 2000-01-01, "
                        "not \"${_zumbrela_epoch}\"")
  endif()
  # The release's moment wins over whatever an earlier configure of this folder stored.
  set(_zumbrela_force FORCE)
else()
  string(TIMESTAMP _zumbrela_epoch "%s" UTC)
  set(_zumbrela_force)
endif()
math(EXPR _zumbrela_days "(${_zumbrela_epoch} - 946684800) / 86400")
math(EXPR _zumbrela_half_seconds "((${_zumbrela_epoch} - 946684800) % 86400) / 2")
set(ZUMBRELA_VERSION_MAJOR 1)
set(ZUMBRELA_VERSION_MINOR 0)
set(ZUMBRELA_VERSION_BUILD ${_zumbrela_days} CACHE STRING "Third version number (days since 2000)"
    ${_zumbrela_force})
set(ZUMBRELA_VERSION_REVISION ${_zumbrela_half_seconds}
    CACHE STRING "Fourth version number (half seconds since midnight)" ${_zumbrela_force})
set(ZUMBRELA_VERSION
    "${ZUMBRELA_VERSION_MAJOR}.${ZUMBRELA_VERSION_MINOR}.${ZUMBRELA_VERSION_BUILD}.${ZUMBRELA_VERSION_REVISION}")
message(STATUS "Zumbrela version ${ZUMBRELA_VERSION}")
# Beside build_config.h, in a header of its own: a new release moment compiles again only the
# few files that use the version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_config.h.in
               ${CMAKE_BINARY_DIR}/src/generated/version_config.h @ONLY)

# Who publishes the build: the company named in the Windows programs' and installer's version
# blocks and in the installed program's uninstall entry. A publisher, not the product: Add or
# Remove Programs shows it beside the product's own name.
set(ZUMBRELA_PUBLISHER "The Zumbrela developers" CACHE STRING "Publisher named in the Windows version blocks and uninstall entry")
