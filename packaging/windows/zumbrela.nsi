; The Windows installer of Zumbrela (翠栎压图, 翠櫟壓圖), made by scripts/package-windows.sh:
;   makensis -DVERSION=1.0.D.S -DPUBLISHER=... -DSTAGE=folder -DFILES=files.nsh -DICON=...ico
;            -DRESOURCES=folder -DOUTFILE=zumbrela-VERSION-setup.exe [-DSIGN=command] zumbrela.nsi
; It installs for the current user without administrator rights (under the user's local programs
; folder), or for all users when it runs elevated, and is also the program's updater: started by
; the program as zumbrelaupdate.exe over an older installation, it asks nothing, waits for the
; program to end, replaces the files (putting the old ones back if any cannot be replaced) and
; starts the new version. The program keeps an installed copy's settings in the user's own
; folder; a config.ini an earlier version left in the program's folder is moved there.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A damaged or cut-off installer refuses to run.
CRCCheck force

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

; The name the version block and the Chinese pages use; each language's own is $(ProductName).
!define PRODUCT "翠栎压图"
!define PROGRAM "zumbrela.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zumbrela"
; The program's single-instance mutex, held until the program has ended.
!define INSTANCE_MUTEX "Zumbrela.exe"
; The name the program gives a downloaded update before it starts it.
!define UPDATER_NAME "zumbrelaupdate.exe"
; What a replaced file is called until the new one is in place.
!define BACKUP_SUFFIX ".zumbrela-old"
!define WAIT_SECONDS 60
; The mark that tells the program its folder is installed, and for whom (common/ConfigHome.h).
!define INSTALLED_MARKER "zumbrela.installed"

Name "$(ProductName)"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Zumbrela"
BrandingText "$(ProductName) ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "OriginalFilename" "zumbrela-${VERSION}-setup.exe"

!ifdef SIGN
  ; Both the installer and the uninstaller it carries are signed as makensis writes them.
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; Drawn by scripts/make-icons.py at twice the size the pages show at 100 %, so that they stay
; crisp at 200 %; the pages fit them to their place.
!define MUI_WELCOMEFINISHPAGE_BITMAP "${RESOURCES}\installer-welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${RESOURCES}\installer-welcome.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${RESOURCES}\installer-header.bmp"
!define MUI_HEADERIMAGE_BITMAP_STRETCH AspectFitHeight
!define MUI_HEADERIMAGE_UNBITMAP "${RESOURCES}\installer-header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP_STRETCH AspectFitHeight
!define MUI_ABORTWARNING

Var UpdateMode     ; 1: started by the program as its update
Var AllUsers       ; 1: the machine's installation, 0: the user's
Var OldVersion     ; the version already installed, empty if none
Var Failed         ; the reason the files could not be replaced, empty while all is well
Var Phase          ; "aside" while old files are set aside, "write" while new ones are written

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolderWritable
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_WELCOME
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Simplified Chinese first: it is the default where the system's language is none of the three.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "TradChinese"

; The name the window itself shows in each language.
LangString ProductName ${LANG_SIMPCHINESE} "翠栎压图"
LangString ProductName ${LANG_ENGLISH} "Zumbrela"
LangString ProductName ${LANG_TRADCHINESE} "翠櫟壓圖"
LangString NewerInstalled ${LANG_SIMPCHINESE} "已安装较新的版本 $OldVersion，不能用较旧的版本 ${VERSION} 覆盖它。安装没有做任何更改。"
LangString NewerInstalled ${LANG_ENGLISH} "A newer version ($OldVersion) is already installed; the older version ${VERSION} cannot replace it. Nothing was changed."
LangString NewerInstalled ${LANG_TRADCHINESE} "已安裝較新的版本 $OldVersion，不能用較舊的版本 ${VERSION} 覆蓋它。安裝沒有做任何變更。"
LangString Waiting ${LANG_SIMPCHINESE} "正在等待翠栎压图退出……"
LangString Waiting ${LANG_ENGLISH} "Waiting for Zumbrela to end..."
LangString Waiting ${LANG_TRADCHINESE} "正在等待翠櫟壓圖結束……"
LangString StillRunning ${LANG_SIMPCHINESE} "翠栎压图仍在运行，一分钟内没有退出。安装没有做任何更改。请关闭翠栎压图后再试。"
LangString StillRunning ${LANG_ENGLISH} "Zumbrela is still running and did not end within a minute. Nothing was changed. Close Zumbrela and try again."
LangString StillRunning ${LANG_TRADCHINESE} "翠櫟壓圖仍在執行，一分鐘內沒有結束。安裝沒有做任何變更。請關閉翠櫟壓圖後再試。"
LangString CannotReplace ${LANG_SIMPCHINESE} "无法替换 $Failed。原来的版本已恢复，仍可使用。"
LangString CannotReplace ${LANG_ENGLISH} "Could not replace $Failed. The previous version has been put back and still works."
LangString CannotReplace ${LANG_TRADCHINESE} "無法替換 $Failed。原來的版本已恢復，仍可使用。"
LangString CannotWrite ${LANG_SIMPCHINESE} "无法写入文件夹 $INSTDIR。请选择一个您可以写入的文件夹。"
LangString CannotWrite ${LANG_ENGLISH} "The folder $INSTDIR cannot be written. Choose a folder you may write to."
LangString CannotWrite ${LANG_TRADCHINESE} "無法寫入資料夾 $INSTDIR。請選擇一個您可以寫入的資料夾。"
LangString RunningUninstall ${LANG_SIMPCHINESE} "翠栎压图正在运行。请关闭它后再卸载。"
LangString RunningUninstall ${LANG_ENGLISH} "Zumbrela is running. Close it, then uninstall."
LangString RunningUninstall ${LANG_TRADCHINESE} "翠櫟壓圖正在執行。請關閉它後再解除安裝。"

LangString AllUsersOutsideProgramFiles ${LANG_SIMPCHINESE} "为所有用户安装时只能安装到 Program Files 中的文件夹（$PROGRAMFILES64 之下）：别处的文件夹任何用户都可能放入文件，再由管理员运行。"
LangString AllUsersOutsideProgramFiles ${LANG_ENGLISH} "An installation for all users can only go to a folder inside Program Files ($PROGRAMFILES64): anywhere else any user might place files there that an administrator then runs."
LangString AllUsersOutsideProgramFiles ${LANG_TRADCHINESE} "為所有使用者安裝時只能安裝到 Program Files 中的資料夾（$PROGRAMFILES64 之下）：別處的資料夾任何使用者都可能放入檔案，再由系統管理員執行。"
!include "${FILES}"

; ---- the program's single-instance mutex

; $0 = 1 while some copy of the program holds (or has) the mutex.
!macro ProgramRunning
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r9'
  ${If} $9 P<> 0
    System::Call 'kernel32::CloseHandle(p r9)'
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
!macroend

; Waits until no copy of the program is left, at most WAIT_SECONDS; $0 = 1 if one still runs.
Function WaitForProgram
  !insertmacro ProgramRunning
  ${If} $0 = 1
    DetailPrint "$(Waiting)"
    StrCpy $1 0
    ${Do}
      Sleep 250
      IntOp $1 $1 + 1
      !insertmacro ProgramRunning
      ${If} $0 = 0
      ${OrIf} $1 >= 240
        ${ExitDo}
      ${EndIf}
    ${Loop}
  ${EndIf}
FunctionEnd

; ---- where and what

Function SetScope
  ${If} $AllUsers = 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

!macro ReadInstalled ROOT
  ReadRegStr $OldVersion ${ROOT} "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $2 ${ROOT} "${UNINSTALL_KEY}" "InstallLocation"
!macroend

Function .onInit
  StrCpy $UpdateMode 0
  StrCpy $Failed ""
  ; An earlier installation decides where this one goes: the user's first, then the machine's.
  StrCpy $AllUsers 0
  !insertmacro ReadInstalled HKCU
  ${If} $OldVersion == ""
    !insertmacro ReadInstalled HKLM
    ${If} $OldVersion != ""
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  ${If} $OldVersion != ""
    ${If} $2 != ""
      StrCpy $INSTDIR $2
    ${EndIf}
    ; 1: the installed one is newer than this installer.
    ${VersionCompare} "$OldVersion" "${VERSION}" $3
    ${If} $3 = 1
      MessageBox MB_OK|MB_ICONSTOP "$(NewerInstalled)" /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
    ; The program starts its update under this name, over an older installation, and ends
    ; itself; if it is still running the mutex says the same.
    ${If} $3 = 2
      !insertmacro ProgramRunning
      ${If} $EXEFILE == "${UPDATER_NAME}"
      ${OrIf} $0 = 1
        StrCpy $UpdateMode 1
      ${EndIf}
    ${EndIf}
  ${Else}
    ; A first installation: the machine's when elevated (or asked with /ALLUSERS), else the
    ; user's. /CURRENTUSER asks for the user's even when elevated.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/CURRENTUSER" $R1
    ${IfNot} ${Errors}
      StrCpy $AllUsers 0
    ${Else}
      ClearErrors
      ${GetOptions} $R0 "/ALLUSERS" $R1
      ${IfNot} ${Errors}
        StrCpy $AllUsers 1
      ${Else}
        UserInfo::GetAccountType
        Pop $R1
        ${If} $R1 == "Admin"
          StrCpy $AllUsers 1
        ${EndIf}
      ${EndIf}
    ${EndIf}
    ${If} $AllUsers = 1
      StrCpy $INSTDIR "$PROGRAMFILES64\Zumbrela"
    ${EndIf}
  ${EndIf}
  Call SetScope
  ; Only an administrator may replace an installation for all users. A program that started its
  ; update without the consent prompt (versions before it asked for one) gets the prompt here:
  ; the installer starts itself again elevated, and this copy ends. Refused, it goes on and
  ; says that it cannot write the folder.
  ${If} $UpdateMode = 1
  ${AndIf} $AllUsers = 1
    UserInfo::GetAccountType
    Pop $R1
    ${If} $R1 != "Admin"
      ${GetParameters} $R0
      ClearErrors
      ExecShell "runas" "$EXEPATH" "$R0"
      ${IfNot} ${Errors}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $UpdateMode = 1
    ; The user agreed in the program's own box: no question, only the progress.
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenUpdating
  ${If} $UpdateMode = 1
    Abort
  ${EndIf}
FunctionEnd

; $0 = 1 when a file can be made in the installation folder (made if need be).
Function FolderWritable
  CreateDirectory "$INSTDIR"
  ClearErrors
  FileOpen $0 "$INSTDIR\.zumbrela-write-test" w
  ${If} ${Errors}
    StrCpy $0 0
  ${Else}
    FileClose $0
    Delete "$INSTDIR\.zumbrela-write-test"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; $0 = 1 when $INSTDIR is Program Files' own Zumbrela folder or another inside Program Files,
; whose rights let only administrators change it. A folder elsewhere (C:\Zumbrela, say) takes
; the drive's rights, which let any user add a DLL beside a program an administrator runs.
!macro InFolder TOP
  StrLen $R9 "${TOP}\"
  StrCpy $R8 "$INSTDIR" $R9
  ; == compares without regard to case, as Windows' names do.
  ${If} $R8 == "${TOP}\"
    StrCpy $0 1
  ${EndIf}
!macroend
Function FolderInProgramFiles
  StrCpy $0 0
  !insertmacro InFolder "$PROGRAMFILES64"
  !insertmacro InFolder "$PROGRAMFILES32"
FunctionEnd

; A folder the user cannot write, or one outside Program Files for all users, is said before
; anything is copied.
Function CheckFolderWritable
  ${If} $AllUsers = 1
    Call FolderInProgramFiles
    ${If} $0 = 0
      MessageBox MB_OK|MB_ICONSTOP "$(AllUsersOutsideProgramFiles)" /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
  Call FolderWritable
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "$(CannotWrite)" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

; ---- replacing the files: every old file is set aside first, then the new ones written; if
; any step fails, what was written goes and what was set aside comes back.

!macro SetAside DIR NAME SOURCE
  ${If} $Failed == ""
  ${AndIf} ${FileExists} "$INSTDIR\${DIR}${NAME}"
    Delete "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}"
    ClearErrors
    Rename "$INSTDIR\${DIR}${NAME}" "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}"
    ${If} ${Errors}
      StrCpy $Failed "$INSTDIR\${DIR}${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

!macro Write DIR NAME SOURCE
  ${If} $Failed == ""
    SetOutPath "$INSTDIR\${DIR}"
    ClearErrors
    File "/oname=${NAME}" "${SOURCE}"
    ${If} ${Errors}
      StrCpy $Failed "$INSTDIR\${DIR}${NAME}"
    ${ElseIfNot} ${FileExists} "$INSTDIR\${DIR}${NAME}"
      StrCpy $Failed "$INSTDIR\${DIR}${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; Once writing has begun every old file has been set aside, so a file without a set-aside copy
; is new and goes; before that nothing new was written and only set-aside files come back.
!macro PutBack DIR NAME SOURCE
  ${If} ${FileExists} "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}"
    Delete "$INSTDIR\${DIR}${NAME}"
    Rename "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}" "$INSTDIR\${DIR}${NAME}"
  ${ElseIf} $Phase == "write"
    Delete "$INSTDIR\${DIR}${NAME}"
  ${EndIf}
!macroend

!macro DropBackup DIR NAME SOURCE
  Delete "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}"
!macroend

; What an update that was cut off left behind: a set-aside copy without its file is the only copy
; of that file (the new one was never written) and comes back; one beside its file is not this
; update's and goes, so that a failure of this update never puts it back over a file it did
; not touch. A copy that cannot come back stays, and is set right below: put back if this
; update fails, dropped once it has written the file anew.
!macro RecoverLeftover DIR NAME SOURCE
  ${If} ${FileExists} "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}"
    ${If} ${FileExists} "$INSTDIR\${DIR}${NAME}"
      Delete "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}"
    ${Else}
      Rename "$INSTDIR\${DIR}${NAME}${BACKUP_SUFFIX}" "$INSTDIR\${DIR}${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

!macro Remove DIR NAME SOURCE
  Delete "$INSTDIR\${DIR}${NAME}"
!macroend

!macro WriteUninstallKey ROOT
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayName" "$(ProductName)"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "EstimatedSize" $R0
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD ${ROOT} "${UNINSTALL_KEY}" "NoRepair" 1
!macroend

Section "${PRODUCT}" Main
  SectionIn RO
  Call WaitForProgram
  ${If} $0 = 1
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}

  ; A first installation for all users, quiet ones (/D=...) included; one made by an earlier
  ; installer elsewhere is still updated where it is.
  ${If} $AllUsers = 1
  ${AndIf} $OldVersion == ""
    Call FolderInProgramFiles
    ${If} $0 = 0
      MessageBox MB_OK|MB_ICONSTOP "$(AllUsersOutsideProgramFiles)" /SD IDOK
      SetErrorLevel 7
      Quit
    ${EndIf}
  ${EndIf}

  Call FolderWritable
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "$(CannotWrite)" /SD IDOK
    SetErrorLevel 6
    Quit
  ${EndIf}

  SetOverwrite try
  !insertmacro ZumbrelaFiles RecoverLeftover
  StrCpy $Phase "aside"
  !insertmacro ZumbrelaFiles SetAside
  ${If} $Failed == ""
    StrCpy $Phase "write"
    !insertmacro ZumbrelaFiles Write
  ${EndIf}
  ${If} $Failed != ""
    !insertmacro ZumbrelaFiles PutBack
    MessageBox MB_OK|MB_ICONSTOP "$(CannotReplace)" /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
  !insertmacro ZumbrelaFiles DropBackup
  SetOverwrite on

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  Call WriteInstalledMarker
  Call MoveOldSettings
  ; One entry, in the language of this installation: an earlier one may have named it otherwise.
  Call RemoveShortcuts
  CreateShortcut "$SMPROGRAMS\$(ProductName).lnk" "$INSTDIR\${PROGRAM}"

  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  ${If} $AllUsers = 1
    !insertmacro WriteUninstallKey HKLM
  ${Else}
    !insertmacro WriteUninstallKey HKCU
  ${EndIf}
SectionEnd

!macro RemoveShortcutsOf un
  Function ${un}RemoveShortcuts
    Delete "$SMPROGRAMS\翠栎压图.lnk"
    Delete "$SMPROGRAMS\Zumbrela.lnk"
    Delete "$SMPROGRAMS\翠櫟壓圖.lnk"
  FunctionEnd
!macroend
!insertmacro RemoveShortcutsOf ""
!insertmacro RemoveShortcutsOf "un."

; The program reads it to keep its settings in the user's own folder and to know whether its
; updater needs an administrator.
Function WriteInstalledMarker
  FileOpen $0 "$INSTDIR\${INSTALLED_MARKER}" w
  ${If} $AllUsers = 1
    FileWrite $0 "all-users$\r$\n"
  ${Else}
    FileWrite $0 "current-user$\r$\n"
  ${EndIf}
  FileClose $0
FunctionEnd

; Earlier versions kept the settings of a copy the user could write beside it. They now live in
; the user's own folder (%LOCALAPPDATA%\zumbrela), the one the program reads for an installed
; copy; the user's setting moves there unless one is there already.
Function MoveOldSettings
  ${IfNot} ${FileExists} "$INSTDIR\config.ini"
    Return
  ${EndIf}
  SetShellVarContext current
  ${If} ${FileExists} "$LOCALAPPDATA\zumbrela\config.ini"
    Delete "$INSTDIR\config.ini"
  ${Else}
    CreateDirectory "$LOCALAPPDATA\zumbrela"
    Rename "$INSTDIR\config.ini" "$LOCALAPPDATA\zumbrela\config.ini"
  ${EndIf}
  Call SetScope
FunctionEnd

Function .onInstSuccess
  ${If} $UpdateMode = 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
FunctionEnd

; ---- uninstalling: what was installed goes, and the program's folder with it; the user's
; settings folder stays

Function un.onInit
  StrCpy $AllUsers 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers = 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro ProgramRunning
  ${If} $0 = 1
    MessageBox MB_OK|MB_ICONSTOP "$(RunningUninstall)" /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
  !insertmacro ZumbrelaFiles Remove
  !insertmacro ZumbrelaFolders
  Delete "$INSTDIR\${UNINSTALLER}"
  ; The update the program last downloaded, if it is still there, and what earlier versions kept
  ; beside the program.
  Delete "$INSTDIR\${UPDATER_NAME}"
  Delete "$INSTDIR\config.ini"
  Delete "$INSTDIR\${INSTALLED_MARKER}"
  Call un.RemoveShortcuts
  ${If} $AllUsers = 1
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  ; Stays only while something that is not ours is in it.
  RMDir "$INSTDIR"
SectionEnd
