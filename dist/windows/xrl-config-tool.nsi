; The Windows installer of the XRL Configuration Tool (NSIS 3, Debian's nsis).
; Built by scripts/package-windows:
;   makensis -DVERSION=1.2.0.7 -DSTAGE=<staged program folder> -DOUTFILE=<setup.exe> xrl-config-tool.nsi
;   optional: -DSIGN=<command>: run on the finished uninstaller (its path as
;   the only argument) before it is packed, so that it is signed like the rest.
; Silent install: setup.exe /S [/D=C:\folder]; silent removal: uninstall.exe /S.
Unicode true
; A 64-bit installer: the tool is 64-bit, and Debian's Wine runs 64-bit stubs only.
Target amd64-unicode

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
${StrStr}
${UnStrRep}

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "xrl-config-tool-${VERSION}-setup.exe"
!endif

!define APPNAME "XRL Configuration Tool"
!define PUBLISHER "Norvane"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\XRLConfigTool"
!define PROGID "XRLConfigTool.Policy"
!define ENVKEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define TRIGGER "NRVXRLTOOL_TRIGGER_WND"
; The Event Log's source of the audit entries, in the Application log.
!define EVENTKEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\XRL Configuration Tool"
; The tool's own data: the audit trail and the backups (per user).
!define DATADIR "xrl-config-tool"

Name "${APPNAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APPNAME}"
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; No "Nullsoft Install System" line under the pages.
BrandingText " "
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
!endif
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${APPNAME}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${APPNAME} setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\licenses\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\xrl-config-tool.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run XRL Configuration Tool"
; The user guide is Markdown, which Windows opens with no program by default:
; Notepad shows it as the text it is.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the user guide"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION ShowUserGuide
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "XRL Configuration Tool was removed"
!define MUI_FINISHPAGE_TEXT "XRL Configuration Tool was removed from your computer.$\r$\n$\r$\nYour audit trail and backups were kept: they are in $LOCALAPPDATA\${DATADIR}. Delete that folder yourself when you no longer need them."
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Function ShowUserGuide
  Exec '"$WINDIR\notepad.exe" "$INSTDIR\docs\user-guide.md"'
FunctionEnd

; A running tool is asked to quit through its close-trigger window, as the
; tool expects of an installer.
!macro CloseRunningTool
  FindWindow $0 "" "${TRIGGER}"
  ${If} $0 <> 0
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  !insertmacro CloseRunningTool
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro CloseRunningTool
FunctionEnd

Section "!${APPNAME}" SecMain
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Start menu
  CreateDirectory "$SMPROGRAMS\${APPNAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\xrl-config-tool.exe"

  ; .xrl policy files open in the tool
  WriteRegStr HKLM "Software\Classes\.xrl" "" "${PROGID}"
  WriteRegStr HKLM "Software\Classes\.xrl" "Content Type" "application/x-xrl-policy"
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "XRL policy"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\xrl-config-tool.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\xrl-config-tool.exe" "%1"'

  ; Registered with Windows' list of programs
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\xrl-config-tool.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1

  ; Audit entries go to the Event Log under this source: information, warning, error (7).
  WriteRegExpandStr HKLM "${EVENTKEY}" "EventMessageFile" "$INSTDIR\xrl-config-tool.exe"
  WriteRegDWORD HKLM "${EVENTKEY}" "TypesSupported" 7
SectionEnd

; xrlctl (beside the tool) on the system PATH: optional, on by default.
Section "xrlctl on the PATH" SecPath
  ReadRegStr $0 HKLM "${ENVKEY}" "Path"
  ${StrStr} $1 "$0;" "$INSTDIR;"
  ${If} $1 == ""
    ${If} $0 == ""
      WriteRegExpandStr HKLM "${ENVKEY}" "Path" "$INSTDIR"
    ${Else}
      WriteRegExpandStr HKLM "${ENVKEY}" "Path" "$0;$INSTDIR"
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTKEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

LangString DESC_SecMain ${LANG_ENGLISH} "The tool, xrlctl, the Qt libraries, the Start menu entry and the .xrl file type."
LangString DESC_SecPath ${LANG_ENGLISH} "Add the program folder to the system PATH, so that xrlctl runs from any command prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_SecMain)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_SecPath)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  SetShellVarContext all
  ReadRegDWORD $2 HKLM "${UNINSTKEY}" "AddedToPath"
  ${If} $2 = 1
    ReadRegStr $0 HKLM "${ENVKEY}" "Path"
    ${UnStrRep} $1 "$0" ";$INSTDIR" ""
    ${UnStrRep} $1 "$1" "$INSTDIR;" ""
    ${If} $1 == "$INSTDIR"
      StrCpy $1 ""
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVKEY}" "Path" "$1"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}

  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"

  ; Only a file type that is still ours is removed.
  ReadRegStr $0 HKLM "Software\Classes\.xrl" ""
  ${If} $0 == "${PROGID}"
    DeleteRegKey HKLM "Software\Classes\.xrl"
  ${EndIf}
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "${UNINSTKEY}"
  DeleteRegKey HKLM "${EVENTKEY}"

  ; The user's audit trail and backups ($LOCALAPPDATA\${DATADIR}) are theirs:
  ; never removed here, also not by a silent removal.
  SetShellVarContext current
  DetailPrint "Kept your audit trail and backups in $LOCALAPPDATA\${DATADIR}"
  SetShellVarContext all

  ; The folder goes only when it is the tool's (never a folder chosen by mistake with other files).
  ${If} ${FileExists} "$INSTDIR\xrl-config-tool.exe"
    RMDir /r "$INSTDIR"
  ${Else}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
  ; The last page names the user's own folder.
  SetShellVarContext current
SectionEnd
