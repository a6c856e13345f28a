; The Windows installer of kisshex, in NSIS's Modern UI: the licence; for whom, "for me" (the
; user's own programs folder and registry, no administrator rights) or "for everyone" (Program
; Files and the machine's registry, once Windows has given the rights); the optional command
; prompt and starting the station window at log-on, off unless ticked; the folder; and a
; finish page that offers to start kisshex. It makes Start-menu entries (kisshex, Kisshex
; Station), has .kss files open with kisshex and lists its uninstaller among the programs.
; Silent with /S, for the user alone unless /AllUsers is given (the uninstaller too, from the
; list's QuietUninstallString), the station at log-on only with /LogOn. Built by makensis from the build folder, which passes VERSION
; (as the programs show it), NUMERIC_VERSION, STAGE (the files to install), ICON, WIZARD (the
; picture of the finish page), OUTFILE and SIZE_KB.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; Nothing is asked of Windows at the start: for everyone, the installer starts itself again with
; an administrator's rights, and so does the uninstaller of such an installation.
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include Sections.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kisshex"
!define PROG_ID "kisshex.capture"
!define PROMPT "Kisshex command prompt"
!define STATION "Kisshex Station"
; Windows' own answer when a program needs more rights than it was given.
!define ERROR_ELEVATION_REQUIRED 740

Name "kisshex ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "kisshex ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${NUMERIC_VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "kisshex"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "kisshex ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "kisshex contributors"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 kisshex contributors"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

Var ForEveryone   ; 1 for everyone, 0 for the user alone
Var Elevated      ; started again by the copy without the rights: licence and choice are made
Var Admin         ; 1 when this copy has an administrator's rights
Var ChosenFolder  ; the folder /D= gave, which no choice replaces
Var Choice.Me
Var Choice.Everyone

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenElevated
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
Page custom ForWhomShow ForWhomLeave
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run kisshex"
!define MUI_FINISHPAGE_RUN_FUNCTION RunKisshex
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Whether this copy runs with an administrator's rights: a member of the administrators whom
; Windows has not given them yet counts as a user.
!macro FIND_ADMIN
    UserInfo::GetAccountType
    Pop $0
    StrCpy $Admin 0
    StrCmp $0 "Admin" 0 +2
        StrCpy $Admin 1
!macroend

Function .onInit
    SetRegView 64
    !insertmacro FIND_ADMIN
    StrCpy $ChosenFolder $INSTDIR
    ; A new version goes where the last one is, the user's own first.
    StrCpy $ForEveryone 0
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
    ${AndIf} $1 != ""
        StrCpy $ForEveryone 1
    ${EndIf}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/CurrentUser" $0
    ${IfNot} ${Errors}
        StrCpy $ForEveryone 0
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/AllUsers" $0
    ${IfNot} ${Errors}
        StrCpy $ForEveryone 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/Elevated" $0
    ${IfNot} ${Errors}
        StrCpy $Elevated 1
    ${EndIf}
    ${If} ${Silent}
    ${AndIf} $ForEveryone == 1
    ${AndIf} $Admin == 0
        SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
        Quit
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/LogOn" $0
    ${IfNot} ${Errors}
        Call SelectLogOn
    ${EndIf}
    Call ApplyChoice
FunctionEnd

; The shell folders, the registry and the folder of the choice made.
Function ApplyChoice
    ${If} $ForEveryone == 1
        SetShellVarContext all
        ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
        StrCpy $1 "$PROGRAMFILES64\kisshex"
    ${Else}
        SetShellVarContext current
        ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
        StrCpy $1 "$LOCALAPPDATA\Programs\kisshex"
    ${EndIf}
    ${If} $ChosenFolder != ""
        StrCpy $INSTDIR $ChosenFolder
    ${ElseIf} $0 != ""
        StrCpy $INSTDIR $0
    ${Else}
        StrCpy $INSTDIR $1
    ${EndIf}
FunctionEnd

Function SkipWhenElevated
    ${If} $Elevated == 1
        Abort
    ${EndIf}
FunctionEnd

; Next carries the shield where Windows will ask for the rights.
Function ShowShield
    ${NSD_GetState} $Choice.Everyone $0
    ${If} $Admin == 1
        StrCpy $0 0
    ${EndIf}
    SendMessage $mui.Button.Next ${BCM_SETSHIELD} 0 $0
FunctionEnd

Function ForWhomShow
    ${If} $Elevated == 1
        Abort
    ${EndIf}
    !insertmacro MUI_HEADER_TEXT "Choose Users" "Choose for whom to install $(^NameDA)."
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 20u "Install $(^NameDA) for you alone, or for everyone who uses this computer."
    Pop $0
    ${NSD_CreateRadioButton} 0 26u 100% 12u "For &me only"
    Pop $Choice.Me
    ${NSD_CreateLabel} 12u 40u -12u 20u "In your own programs folder and registry. No administrator rights are needed."
    Pop $0
    ${NSD_CreateRadioButton} 0 66u 100% 12u "For &everyone"
    Pop $Choice.Everyone
    ${NSD_CreateLabel} 12u 80u -12u 20u "In Program Files, for every user of this computer. Windows asks for an administrator's rights."
    Pop $0
    ${If} $ForEveryone == 1
        ${NSD_Check} $Choice.Everyone
    ${Else}
        ${NSD_Check} $Choice.Me
    ${EndIf}
    ${NSD_OnClick} $Choice.Me ShowShield
    ${NSD_OnClick} $Choice.Everyone ShowShield
    Call ShowShield
    nsDialogs::Show
FunctionEnd

Function ForWhomLeave
    ${NSD_GetState} $Choice.Everyone $ForEveryone
    ${If} $ForEveryone == ${BST_CHECKED}
        StrCpy $ForEveryone 1
        ${If} $Admin == 0
            ; Windows asks for the rights and starts a copy that has them; this one gives way.
            ClearErrors
            ExecShell "runas" "$EXEPATH" "/AllUsers /Elevated"
            ${IfNot} ${Errors}
                Quit
            ${EndIf}
            MessageBox MB_OK|MB_ICONEXCLAMATION "Installing for everyone needs an administrator's rights."
            Abort
        ${EndIf}
    ${Else}
        StrCpy $ForEveryone 0
    ${EndIf}
    Call ApplyChoice
FunctionEnd

; .HEX files go to the folder kisshex starts in: the user's documents rather than the program's
; folder, where a user may not write.
Function StartInDocuments
    ${If} $ForEveryone == 1
        ; Each user's own, which the shell finds when the shortcut is used.
        StrCpy $OUTDIR "%USERPROFILE%\Documents"
    ${Else}
        StrCpy $OUTDIR $DOCUMENTS
    ${EndIf}
FunctionEnd

Section "kisshex" SecProgram
    SectionIn RO
    SetRegView 64
    SetOutPath "$INSTDIR"
    File "${STAGE}\kisshex.exe"
    File "${STAGE}\kisshex-cli.exe"
    File "${STAGE}\README.txt"
    File "${STAGE}\COPYRIGHT.txt"
    File "${STAGE}\LICENSE.txt"
    SetOutPath "$INSTDIR\examples"
    File "${STAGE}\examples\capture-agw.bat"
    File "${STAGE}\examples\capture-kiss-tcp.bat"
    File "${STAGE}\examples\capture-serial.bat"
    File "${STAGE}\examples\send-what-is-left.bat"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    Call StartInDocuments
    CreateShortcut "$SMPROGRAMS\kisshex.lnk" "$INSTDIR\kisshex.exe"
    CreateShortcut "$SMPROGRAMS\${STATION}.lnk" "$INSTDIR\kisshex.exe" "--station" \
        "$INSTDIR\kisshex.exe" 0

    ; .kss files open with kisshex; the extension keeps any other program's claim to it.
    WriteRegStr SHCTX "Software\Classes\.kss" "" "${PROG_ID}"
    WriteRegStr SHCTX "Software\Classes\.kss\OpenWithProgids" "${PROG_ID}" ""
    WriteRegStr SHCTX "Software\Classes\${PROG_ID}" "" "KISS capture"
    WriteRegStr SHCTX "Software\Classes\${PROG_ID}\DefaultIcon" "" '"$INSTDIR\kisshex.exe",0'
    WriteRegStr SHCTX "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\kisshex.exe" "%1"'

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "kisshex ${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "kisshex contributors"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kisshex.exe",0'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

    ; Explorer shows the new association at once.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; cmd in the user's documents, with kisshex-cli on its PATH; the system's PATH is left alone.
Section "${PROMPT}" SecPrompt
    Call StartInDocuments
    CreateShortcut "$SMPROGRAMS\${PROMPT}.lnk" "$SYSDIR\cmd.exe" \
        '/k set "PATH=$INSTDIR;%PATH%" && kisshex-cli --version' "$INSTDIR\kisshex-cli.exe" 0
SectionEnd

; The station window, started with its kept settings when the user who installed logs on, and
; recording at once, as a station left to run does. In that user's own Startup folder even for
; everyone: a capture started at every user's log-on would fight over the TNC.
Section /o "Start ${STATION} when I log on" SecLogOn
    Call StartInDocuments
    SetShellVarContext current
    CreateShortcut "$SMSTARTUP\${STATION}.lnk" "$INSTDIR\kisshex.exe" "--station --start" \
        "$INSTDIR\kisshex.exe" 0
    ${If} $ForEveryone == 1
        SetShellVarContext all
    ${EndIf}
SectionEnd

Function SelectLogOn
    !insertmacro SelectSection ${SecLogOn}
FunctionEnd

; In the documents of whoever ran the installer, as the Start-menu entry would start it.
Function RunKisshex
    SetShellVarContext current
    StrCpy $OUTDIR $DOCUMENTS
    Exec '"$INSTDIR\kisshex.exe"'
FunctionEnd

Function un.onInit
    SetRegView 64
    !insertmacro FIND_ADMIN
    ; The machine's installation when the machine's entry names this folder.
    StrCpy $ForEveryone 0
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        StrCpy $ForEveryone 1
    ${EndIf}
    ${If} $ForEveryone == 1
        SetShellVarContext all
        ${If} $Admin == 0
            ${If} ${Silent}
                SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
                Quit
            ${EndIf}
            ; This is the uninstaller's copy in the temporary folder; so is the one started.
            ClearErrors
            ExecShell "runas" "$EXEPATH" "_?=$INSTDIR"
            ${IfNot} ${Errors}
                Quit
            ${EndIf}
            MessageBox MB_OK|MB_ICONEXCLAMATION "Removing $(^NameDA) from this computer needs an administrator's rights."
            Quit
        ${EndIf}
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 64
    Delete "$INSTDIR\kisshex.exe"
    Delete "$INSTDIR\kisshex-cli.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\COPYRIGHT.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; The user's own .bat files there stay, and with them the folder.
    Delete "$INSTDIR\examples\capture-agw.bat"
    Delete "$INSTDIR\examples\capture-kiss-tcp.bat"
    Delete "$INSTDIR\examples\capture-serial.bat"
    Delete "$INSTDIR\examples\send-what-is-left.bat"
    RMDir "$INSTDIR\examples"
    RMDir "$INSTDIR"
    ${If} $ForEveryone == 0
        ; The user's programs folder, when kisshex was all it held.
        RMDir "$LOCALAPPDATA\Programs"
    ${EndIf}
    Delete "$SMPROGRAMS\kisshex.lnk"
    Delete "$SMPROGRAMS\${PROMPT}.lnk"
    Delete "$SMPROGRAMS\${STATION}.lnk"
    ; The log-on entry is in the Startup folder of the user who installed.
    SetShellVarContext current
    Delete "$SMSTARTUP\${STATION}.lnk"
    ${If} $ForEveryone == 1
        SetShellVarContext all
    ${EndIf}

    ; The extension goes only while it is still ours.
    DeleteRegValue SHCTX "Software\Classes\.kss\OpenWithProgids" "${PROG_ID}"
    DeleteRegKey /ifempty SHCTX "Software\Classes\.kss\OpenWithProgids"
    ReadRegStr $0 SHCTX "Software\Classes\.kss" ""
    StrCmp $0 "${PROG_ID}" 0 +2
        DeleteRegValue SHCTX "Software\Classes\.kss" ""
    DeleteRegKey /ifempty SHCTX "Software\Classes\.kss"
    DeleteRegKey SHCTX "Software\Classes\${PROG_ID}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
