# The Linux desktop program as installed: the two programs, the menu entry, the icons, the
# software-centre record, the manual pages; and the Debian package CPack makes of them
# (scripts/package-deb.sh). The test-only probe and the publisher's signing tool stay out.
if(NOT UNIX OR APPLE OR NOT ZUMBRELA_BUILD_GUI)
  return()
endif()

include(GNUInstallDirs)

set(_linux ${CMAKE_SOURCE_DIR}/packaging/linux)
set(_made ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP ZUMBRELA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZUMBRELA_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_linux}/zumbrela.desktop.in ${_made}/${ZUMBRELA_DESKTOP_ID}.desktop @ONLY)
configure_file(${_linux}/zumbrela.metainfo.xml.in ${_made}/${ZUMBRELA_DESKTOP_ID}.metainfo.xml
               @ONLY)
configure_file(${_linux}/changelog.in ${_made}/changelog @ONLY)

# Debian keeps manual pages and changelogs compressed, without the time stamp gzip would store.
function(zumbrela_gzip source target)
  add_custom_command(OUTPUT ${target}
                     COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${source} ${target}
                     DEPENDS ${source} VERBATIM)
endfunction()

zumbrela_gzip(${_linux}/zumbrela.1 ${_made}/zumbrela.1.gz)
zumbrela_gzip(${_made}/changelog ${_made}/changelog.gz)
set(_manuals ${_made}/zumbrela.1.gz)

# zumbrela-batch's manual page is its --help, as help2man lays it out.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  add_custom_command(
    OUTPUT ${_made}/zumbrela-batch.1
    COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${ZUMBRELA_VERSION}
            "--name=re-encode pictures as JPEG into a folder, never overwriting a file"
            --include=${_linux}/zumbrela-batch.h2m
            --output=${_made}/zumbrela-batch.1 $<TARGET_FILE:zumbrela-batch>
    DEPENDS zumbrela-batch ${_linux}/zumbrela-batch.h2m VERBATIM)
  zumbrela_gzip(${_made}/zumbrela-batch.1 ${_made}/zumbrela-batch.1.gz)
  list(APPEND _manuals ${_made}/zumbrela-batch.1.gz)
else()
  message(STATUS "help2man not found: zumbrela-batch gets no manual page")
endif()
add_custom_target(zumbrela-desktop-files ALL DEPENDS ${_manuals} ${_made}/changelog.gz)

install(TARGETS zumbrela zumbrela-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_made}/${ZUMBRELA_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_made}/${ZUMBRELA_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/zumbrela.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${ZUMBRELA_DESKTOP_ID}.png)
endforeach()
install(FILES ${_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_linux}/copyright ${_made}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zumbrela)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zumbrela)
set(CPACK_PACKAGE_VERSION ${ZUMBRELA_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zumbrela developers <maintainers@zumbrela.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZUMBRELA_HOME_PAGE_ADDRESS})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "batch picture compressor with a Chinese and English user interface
Zumbrela saves a batch of PNG, JPEG, GIF or BMP pictures again as JPEG files at
a chosen quality, each under its own name, into an output folder; a file that
already exists there is never overwritten. The window remembers the output
folder; zumbrela-batch does the same from scripts. The window speaks
Simplified Chinese, Traditional Chinese and English.")
# The libraries come from what the programs link; Qt's own dialog texts and a font for the
# Chinese window are read at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-translations-l10n, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
