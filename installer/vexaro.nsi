; The Windows installer: a per-user install of vexaro.exe with its uninstaller beside it, a
; Start-menu shortcut and an entry in the user's list of installed programs.
; makensis -DPROGRAM=path\to\vexaro.exe -DOUTFILE=Vexaro-Setup.exe vexaro.nsi
Unicode true
; Wine and current Windows are 64-bit: a 32-bit installer would see other folders and keys.
Target amd64-unicode

!ifndef PROGRAM
  !error "PROGRAM must name the vexaro.exe to install"
!endif
!ifndef OUTFILE
  !define OUTFILE "Vexaro-Setup.exe"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexaro"
!define UNINSTALLER "unins000.exe"

Name "Vexaro"
OutFile "${OUTFILE}"
; No administrator: everything goes to the user's own folders and keys, as the program's manifest
; asks for the invoker's rights only.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Vexaro"
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Vexaro"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=vexaro.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\Vexaro.lnk" "$INSTDIR\vexaro.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vexaro"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "2.0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vexaro.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Exactly what the installer wrote. The data folder (LocalAppData\Vexaro) and the downloads are the
; user's and stay; the program's folder goes only when nothing else is left in it.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\vexaro.exe"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Vexaro.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
