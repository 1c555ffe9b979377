# The Windows program as shipped, installed into one folder (scripts/package-windows.sh installs
# it into build/windows/stage, strips and signs it, and makes the zip and the installer of it):
# zumbrela.exe and zumbrela-batch.exe sit beside the Qt and MinGW runtime DLLs they load, Qt's
# plugins under plugins/, Qt's Chinese dialog texts under translations/, and a qt.conf that
# points Qt there rather than at the folder Qt was built into. The test-only probe stays out.
if(NOT WIN32 OR NOT ZUMBRELA_BUILD_GUI)
  return()
endif()

install(TARGETS zumbrela zumbrela-batch RUNTIME DESTINATION .)

# Qt's imported targets, plugins among them, are seen only where Qt was found.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network)

foreach(module Core Gui Widgets Network)
  install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
# The display, the native look, and TLS for an https update address.
set(_plugins QWindowsIntegrationPlugin QWindowsVistaStylePlugin QSchannelBackendPlugin)
foreach(plugin IN LISTS _plugins)
  if(NOT TARGET Qt6::${plugin})
    message(FATAL_ERROR "Qt for Windows lacks its ${plugin}; rebuild it with "
                        "scripts/build-windows-qt.sh")
  endif()
  get_target_property(_kind Qt6::${plugin} QT_PLUGIN_TYPE)
  install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION plugins/${_kind})
endforeach()

# The MinGW runtime, from the compiler that built the programs.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_found}" OR NOT EXISTS "${_found}")
    find_file(_found_${dll} ${dll} PATHS /usr/${ZUMBRELA_MINGW_TRIPLET}/lib NO_DEFAULT_PATH)
    set(_found ${_found_${dll}})
  endif()
  if(NOT _found)
    message(FATAL_ERROR "The MinGW runtime's ${dll} was not found")
  endif()
  install(FILES ${_found} DESTINATION .)
endforeach()

# Qt's own dialog texts (the buttons of the message boxes) in the window's Chinese languages;
# English is Qt's own. The catalogues do not depend on the system they run on; the Linux ones
# of the same Qt version are used.
set(ZUMBRELA_QT_TRANSLATIONS_DIR /usr/share/qt6/translations
    CACHE PATH "Where qtbase_zh_CN.qm and qtbase_zh_TW.qm of Qt ${Qt6_VERSION} are found for the Windows zip")
foreach(_catalogue qtbase_zh_CN.qm qtbase_zh_TW.qm)
  if(EXISTS ${ZUMBRELA_QT_TRANSLATIONS_DIR}/${_catalogue})
    install(FILES ${ZUMBRELA_QT_TRANSLATIONS_DIR}/${_catalogue} DESTINATION translations)
  else()
    message(STATUS "${_catalogue} not found: the Windows zip's Qt dialogs stay English in that language")
  endif()
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/packaging/qt.conf
     "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")
install(FILES ${CMAKE_BINARY_DIR}/packaging/qt.conf DESTINATION .)

# What the packaging script needs to know of this build, one key=value a line.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/release.txt
     "version=${ZUMBRELA_VERSION}\npublisher=${ZUMBRELA_PUBLISHER}\n")
