; The Windows installer: velkora.exe for the current user (no administrator
; rights), the console plugin copied into grandMA3, a Start-menu entry and an
; entry in the list of installed programs; its last page offers to run Velkora,
; whose tray window walks the user through setup. The uninstaller stops running copies
; and takes Velkora out of Claude Desktop and grandMA3 first (velkora.exe
; --uninstall), then removes the program; the user's exports, command log and
; settings stay. Built by scripts/build-windows.sh:
;   makensis -DVERSION=0.7.5 -DEXE=velkora.exe -DICON=velkora.ico -DOUTFILE=velkora-setup.exe velkora.nsi
; 64-bit like the program it carries (and runnable under a 64-bit-only wine).
Target amd64-unicode
!include "LogicLib.nsh"
!include "MUI2.nsh"

!define PRODUCT "Velkora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkora"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; Beside the finish page: the mark, not NSIS's stock picture (scripts/make-icon.sh;
; makensis reads it beside this script).
!define MUI_WELCOMEFINISHPAGE_BITMAP "wizard.bmp"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Velkora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "Velkora installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; Not shown in silent mode, so /S never starts the tray.
!define MUI_FINISHPAGE_RUN "$INSTDIR\velkora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run Velkora"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Velkora"
  SetOutPath "$INSTDIR"
  ; Installing over a running copy (the tray, or a server Claude Desktop
  ; started): Windows lets a running executable be renamed, not replaced, so
  ; it is set aside as the updater does and removed by a later start.
  Delete "$INSTDIR\velkora.exe"
  ${If} ${FileExists} "$INSTDIR\velkora.exe"
    Delete "$INSTDIR\velkora.exe.old"
    Rename "$INSTDIR\velkora.exe" "$INSTDIR\velkora.exe.old"
  ${EndIf}
  File "/oname=velkora.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Velkora.lnk" "$INSTDIR\velkora.exe" "" "$INSTDIR\velkora.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkora.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; grandMA3 may not be installed yet: the tray's setup checklist copies the
  ; plugin later, so a failure here does not fail the installation.
  ExecWait '"$INSTDIR\velkora.exe" --install-plugin' $0
  ${If} $0 != 0
    DetailPrint "The console plugin was not copied (grandMA3 not found); the setup checklist offers it later."
  ${EndIf}
SectionEnd

Section "Uninstall"
  ExecWait '"$INSTDIR\velkora.exe" --uninstall'
  Delete "$INSTDIR\velkora.exe"
  ; Set-aside copies an update leaves beside the program.
  Delete "$INSTDIR\velkora.exe.old"
  Delete "$INSTDIR\velkora.exe.*.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Velkora.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
