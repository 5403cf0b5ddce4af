; The QEL installer for Windows (NSIS 3, Modern UI 2). Built by
; scripts/package-windows.sh, which passes:
;   VERSION       the program's version (e.g. 0.5.5)
;   FILE_VERSION  the same as four numbers, for the version resource
;   ICON          the application icon (.ico)
;   FILES         an include file with the macros QelInstallFiles and
;                 QelRemoveFiles: the program's files, listed one by one
;   OUTFILE       the installer to write
;
; QEL installs for the current user only, without administrator rights, into
; %LOCALAPPDATA%\Programs\QEL, with a Start-menu shortcut and an entry in
; "Apps & features" (under HKCU). Uninstalling removes exactly those. It keeps
; what QEL saved for the user: the server list and the page's storage in
; %LOCALAPPDATA%\com.vandremoor.ssh-assistant, and saved passwords in the
; Windows Credential Manager; someone reinstalling finds their servers again.

!ifdef VERSION & FILE_VERSION & ICON & FILES & OUTFILE
!else
  !error "Build the installer with scripts/package-windows.sh"
!endif

; A 64-bit installer for a 64-bit program: a 32-bit one would need WOW64 (and
; 32-bit Wine to be tested) for nothing.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "QEL"
!define PUBLISHER "Vandremoor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QEL"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\QEL"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "WinVer.nsh"
!include "FileFunc.nsh"
!include "${FILES}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\qel.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(KeptOnUninstall)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; QEL's own texts are Chinese; the installer follows the user's Windows
; language, Chinese or English, and Chinese for every other language.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString NeedsWindows10 ${LANG_SIMPCHINESE} "QEL 需要 64 位 Windows 10 或更高版本。"
LangString NeedsWindows10 ${LANG_ENGLISH} "QEL needs 64-bit Windows 10 or later."
LangString KeptOnUninstall ${LANG_SIMPCHINESE} "卸载会删除 QEL 程序及其开始菜单快捷方式。您保存的服务器列表（%LOCALAPPDATA%\com.vandremoor.ssh-assistant）和 Windows 凭据管理器中保存的密码会保留。"
LangString KeptOnUninstall ${LANG_ENGLISH} "Uninstalling removes the QEL program and its Start-menu shortcut. Your saved server list (%LOCALAPPDATA%\com.vandremoor.ssh-assistant) and the passwords saved in the Windows Credential Manager are kept."

Function .onInit
  ${IfNot} ${RunningX64}
  ${OrIfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "$(NeedsWindows10)" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "QEL"
  !insertmacro QelInstallFiles
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\QEL.lnk" "$INSTDIR\qel.exe" "" "$INSTDIR\qel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Only what the installer put there: the user's data and saved passwords stay
; (see the top of this file), and so does anything else in the folder, which
; is then kept too.
Section "Uninstall"
  Delete "$SMPROGRAMS\QEL.lnk"
  !insertmacro QelRemoveFiles
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
