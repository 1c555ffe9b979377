# One version for the whole program: 1.0.<days since 2000-01-01>.<seconds since midnight / 2>
# of the configure time (UTC), the numbering the Windows version block has always used.
string(TIMESTAMP _zumbrela_epoch "%s" UTC)
math(EXPR _zumbrela_days "(${_zumbrela_epoch} - 946684800) / 86400")
math(EXPR _zumbrela_half_seconds "((${_zumbrela_epoch} - 946684800) % 86400) / 2")
set(ZUMBRELA_VERSION_MAJOR 1)
set(ZUMBRELA_VERSION_MINOR 0)
set(ZUMBRELA_VERSION_BUILD ${_zumbrela_days} CACHE STRING "Third version number (days since 2000)")
set(ZUMBRELA_VERSION_REVISION ${_zumbrela_half_seconds} CACHE STRING "Fourth version number (half seconds since midnight)")
set(ZUMBRELA_VERSION
    "${ZUMBRELA_VERSION_MAJOR}.${ZUMBRELA_VERSION_MINOR}.${ZUMBRELA_VERSION_BUILD}.${ZUMBRELA_VERSION_REVISION}")
message(STATUS "Zumbrela version ${ZUMBRELA_VERSION}")
