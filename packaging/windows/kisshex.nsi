; The Windows installer of kisshex: both programs under Program Files, a Start-menu entry,
; .kss files opened with kisshex, and an uninstaller in the system's list of programs. Silent
; with /S, as the uninstaller is. Built by makensis from the build folder, which passes
; VERSION, NUMERIC_VERSION, STAGE (the files to install), ICON, OUTFILE and SIZE_KB.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kisshex"
!define PROG_ID "kisshex.capture"

Name "kisshex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\kisshex"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

VIProductVersion "${NUMERIC_VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "kisshex"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "kisshex ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "kisshex contributors"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 kisshex contributors"

Icon "${ICON}"
UninstallIcon "${ICON}"

LicenseData "${STAGE}\LICENSE.txt"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "kisshex"
    SetRegView 64
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${STAGE}\kisshex.exe"
    File "${STAGE}\kisshex-cli.exe"
    File "${STAGE}\README.txt"
    File "${STAGE}\COPYRIGHT.txt"
    File "${STAGE}\LICENSE.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; .HEX files go to the folder kisshex starts in: from the Start menu, the user's Documents
    ; rather than Program Files, where a user cannot write. The shell expands the variable.
    StrCpy $OUTDIR "%USERPROFILE%\Documents"
    CreateShortcut "$SMPROGRAMS\kisshex.lnk" "$INSTDIR\kisshex.exe"

    ; .kss files open with kisshex; the extension keeps any other program's claim to it.
    WriteRegStr HKLM "Software\Classes\.kss" "" "${PROG_ID}"
    WriteRegStr HKLM "Software\Classes\.kss\OpenWithProgids" "${PROG_ID}" ""
    WriteRegStr HKLM "Software\Classes\${PROG_ID}" "" "KISS capture"
    WriteRegStr HKLM "Software\Classes\${PROG_ID}\DefaultIcon" "" '"$INSTDIR\kisshex.exe",0'
    WriteRegStr HKLM "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\kisshex.exe" "%1"'

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "kisshex ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "kisshex contributors"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kisshex.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

    ; Explorer shows the new association at once.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    Delete "$INSTDIR\kisshex.exe"
    Delete "$INSTDIR\kisshex-cli.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\COPYRIGHT.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\kisshex.lnk"

    ; The extension goes only while it is still ours.
    DeleteRegValue HKLM "Software\Classes\.kss\OpenWithProgids" "${PROG_ID}"
    DeleteRegKey /ifempty HKLM "Software\Classes\.kss\OpenWithProgids"
    ReadRegStr $0 HKLM "Software\Classes\.kss" ""
    StrCmp $0 "${PROG_ID}" 0 +2
        DeleteRegValue HKLM "Software\Classes\.kss" ""
    DeleteRegKey /ifempty HKLM "Software\Classes\.kss"
    DeleteRegKey HKLM "Software\Classes\${PROG_ID}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
