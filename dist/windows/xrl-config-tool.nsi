; The Windows installer of the XRL Configuration Tool (NSIS 3, Debian's nsis).
; Built by scripts/package-windows:
;   makensis -DVERSION=1.2.0.7 -DSTAGE=<staged program folder> -DOUTFILE=<setup.exe> xrl-config-tool.nsi
;   optional: -DSIGN=<command>: run on the finished uninstaller (its path as
;   the only argument) before it is packed, so that it is signed like the rest.
;   -DFILES=<files.nsh>: the list of what STAGE holds, made by package-windows;
;   the uninstaller removes those files and nothing else.
;   -DART=<folder>: the tool's icon (xrl-config-tool.ico) and the pages'
;   pictures (header.bmp 150x57, side.bmp 164x314), drawn from the tool's icon.
; Silent install: setup.exe /S [/D=C:\folder]; silent removal: uninstall.exe /S.
Unicode true
; A 64-bit installer: the tool is 64-bit, and Debian's Wine runs 64-bit stubs only.
Target amd64-unicode

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "WinMessages.nsh"

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef FILES
  !error "FILES is not defined (the list of installed files: scripts/package-windows makes it)"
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
; The tool's settings (per user, roaming).
!define SETTINGS "Norvane\XRL Configuration Tool.ini"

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

; The tool's own icon and pictures on every page, not the installer maker's.
!ifdef ART
  !define MUI_ICON "${ART}\xrl-config-tool.ico"
  !define MUI_UNICON "${ART}\xrl-config-tool.ico"
  !define MUI_HEADERIMAGE
  !define MUI_HEADERIMAGE_BITMAP "${ART}\header.bmp"
  !define MUI_HEADERIMAGE_UNBITMAP "${ART}\header.bmp"
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${ART}\side.bmp"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ART}\side.bmp"
!endif
; What the uninstaller could not remove or leaves (its last page names it),
; and the text of the page that asks to close a running tool.
Var Kept
Var RunningLabel

!insertmacro MUI_PAGE_LICENSE "${STAGE}\licenses\LICENSE.txt"
; The description under the list, so that the list is wide enough for whole names.
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS
; The folder page starts the install when no tool runs (the page after it is skipped).
!define MUI_PAGE_CUSTOMFUNCTION_SHOW InstallButtonUnlessRunning
!insertmacro MUI_PAGE_DIRECTORY
Page custom RunningPage
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\xrl-config-tool.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run XRL Configuration Tool"
; The tool's own guide window (its pictures beside it in docs\).
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the user guide"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION ShowUserGuide
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.InstallButtonUnlessRunning
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.RunningPage
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "XRL Configuration Tool was removed"
!define MUI_FINISHPAGE_TEXT "XRL Configuration Tool was removed from your computer.$\r$\n$\r$\nYour audit trail and backups were kept: they are in $LOCALAPPDATA\${DATADIR}. Your settings were kept: $APPDATA\${SETTINGS}. Delete them yourself when you no longer need them.$Kept"
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Function ShowUserGuide
  Exec '"$INSTDIR\xrl-config-tool.exe" --guide'
FunctionEnd

; ---- a running tool
; It is asked on a page of its own (shown only while the tool runs) and
; closed only when files are about to be written: at the start of the install
; or the removal. Cancel leaves it running. A silent run closes it without
; asking; the tool keeps unsaved edits in its recovery file.
!macro RunningPageFunctions UN
Function ${UN}InstallButtonUnlessRunning
  FindWindow $0 "" "${TRIGGER}"
  ${If} $0 = 0
    GetDlgItem $1 $HWNDPARENT 1
    !if "${UN}" == "un."
      SendMessage $1 ${WM_SETTEXT} 0 "STR:$(^UninstallBtn)"
    !else
      SendMessage $1 ${WM_SETTEXT} 0 "STR:$(^InstallBtn)"
    !endif
  ${EndIf}
FunctionEnd

Function ${UN}RunningPage
  FindWindow $0 "" "${TRIGGER}"
  ${If} $0 = 0
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "XRL Configuration Tool is running" "Close it to go on."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 80u "XRL Configuration Tool is running. Close it to go on.$\r$\n$\r$\nWhen you go on, setup closes it; a policy you have not saved is kept, and the tool offers it at its next start. Cancel leaves the tool running and changes nothing."
  Pop $RunningLabel
  nsDialogs::Show
FunctionEnd
!macroend
!insertmacro RunningPageFunctions ""
!insertmacro RunningPageFunctions "un."

; Closes the tool through its close-trigger window, as the tool expects of an
; installer, and waits until its program file can be written (the process is gone).
!macro CloseRunningTool
  FindWindow $0 "" "${TRIGGER}"
  ${If} $0 <> 0
    DetailPrint "Closing XRL Configuration Tool"
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    StrCpy $1 0
    ${Do}
      FindWindow $0 "" "${TRIGGER}"
      ${If} $0 = 0
      ${AndIf} ${FileExists} "$INSTDIR\xrl-config-tool.exe"
        ClearErrors
        FileOpen $2 "$INSTDIR\xrl-config-tool.exe" a
        ${IfNot} ${Errors}
          FileClose $2
          ${Break}
        ${EndIf}
      ${ElseIf} $0 = 0
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 > 300
        DetailPrint "XRL Configuration Tool did not end within 30 seconds"
        ${Break}
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}
!macroend

; ---- removing what was installed, and nothing else
; A file another program holds (open with sharing denied) is named, and the
; folder stays.
!macro XrlRemoveFile REL
  ${If} ${FileExists} "$INSTDIR\${REL}"
    ClearErrors
    Delete "$INSTDIR\${REL}"
    ${If} ${Errors}
      DetailPrint "Not removed (another program holds it): $INSTDIR\${REL}"
      StrCpy $Kept "$Kept$\r$\nKept, another program holds it: $INSTDIR\${REL}"
    ${EndIf}
  ${EndIf}
!macroend
!macro XrlRemoveDir REL
  RMDir "$INSTDIR\${REL}"
!macroend
!include "${FILES}"

; A Qt 6 build (scripts/package-windows passes -DNEEDS_WIN10): Qt 6 runs on
; Windows 10 and later only, so the setup program says so and stops on older ones.
!ifdef NEEDS_WIN10
  !include "WinVer.nsh"
!endif

Function .onInit
  SetRegView 64
!ifdef NEEDS_WIN10
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "${APPNAME} ${VERSION} needs Windows 10 or later." /SD IDOK
    Abort
  ${EndIf}
!endif
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "!${APPNAME}" SecMain
  SectionIn RO
  SetShellVarContext all
  !insertmacro CloseRunningTool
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
; The PATH is changed by xrl-pathedit.exe, never here: NSIS reads at most
; 1,024 characters of a string, and would take a longer PATH for an empty one.
Section "xrlctl on the PATH" SecPath
  nsExec::ExecToStack '"$INSTDIR\xrl-pathedit.exe" add "$INSTDIR"'
  Pop $0
  Pop $1
  DetailPrint "$1"
  ${If} $0 == "0"
    WriteRegDWORD HKLM "${UNINSTKEY}" "AddedToPath" 1
  ${ElseIf} $0 != "2"
    DetailPrint "xrlctl was not put on the PATH; it runs as $INSTDIR\xrlctl.exe"
    MessageBox MB_ICONEXCLAMATION|MB_OK "xrlctl was not put on the system PATH:$\r$\n$1$\r$\nThe tool is installed; xrlctl runs as $INSTDIR\xrlctl.exe." /SD IDOK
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
  StrCpy $Kept ""
  !insertmacro CloseRunningTool
  ReadRegDWORD $2 HKLM "${UNINSTKEY}" "AddedToPath"
  ${If} $2 = 1
    nsExec::ExecToStack '"$INSTDIR\xrl-pathedit.exe" remove "$INSTDIR"'
    Pop $0
    Pop $1
    DetailPrint "$1"
    ${If} $0 != "0"
    ${AndIf} $0 != "2"
      StrCpy $Kept "$Kept$\r$\nThe system PATH may still hold $INSTDIR: $1"
      MessageBox MB_ICONEXCLAMATION|MB_OK "The program folder could not be taken out of the system PATH:$\r$\n$1" /SD IDOK
    ${EndIf}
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

  ; The user's audit trail and backups ($LOCALAPPDATA\${DATADIR}) and settings
  ; are theirs: never removed here, also not by a silent removal.
  SetShellVarContext current
  DetailPrint "Kept your audit trail and backups in $LOCALAPPDATA\${DATADIR}"
  DetailPrint "Kept your settings in $APPDATA\${SETTINGS}"
  SetShellVarContext all

  ; The files setup wrote, then their folders and the program folder only
  ; when empty: a folder chosen with other files in it keeps them.
  StrCpy $3 "$Kept"
  !insertmacro XRL_REMOVE_INSTALLED_FILES
  ${If} $Kept != $3
    MessageBox MB_ICONEXCLAMATION|MB_OK "Another program holds files of $INSTDIR, which were not removed:$Kept$\r$\n$\r$\nThe folder $INSTDIR stays. Close that program and delete them yourself." /SD IDOK
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  !insertmacro XRL_REMOVE_INSTALLED_DIRS
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "Kept the folder $INSTDIR: it holds files setup did not write"
    StrCpy $Kept "$Kept$\r$\n$\r$\nThe folder $INSTDIR stays: it holds files that setup did not write, or that another program holds."
  ${EndIf}
  ${If} $Kept != ""
    StrCpy $Kept "$\r$\n$Kept"
  ${EndIf}
  ; The last page names the user's own folders.
  SetShellVarContext current
SectionEnd
