; The per-user installer: the program in %LOCALAPPDATA%\Programs\<name>, a
; Start-menu shortcut carrying the AppUserModelID, and an uninstaller listed
; under HKCU's Uninstall key. No administrator rights, no pages to fill in;
; /S installs and uninstalls silently. An interactive install that finds no
; WebView2 runtime tells the user where to get it, in the program's words.
; Neither the installer nor the uninstaller goes on while a copy of the
; program runs in this session (it holds its single-instance mutex): they
; ask to close it, Retry or Cancel; silent, they end with status 2 and
; change nothing. An upgrade goes into the folder of the installed version;
; an older version asks before it replaces a newer one, and silent it does
; not.
;
; cmake/Installers.cmake passes every value with -D: APP_NAME, APP_MAKER,
; APP_VERSION, APP_VERSION_QUAD, APP_IDENTIFIER, APP_USER_MODEL_ID,
; PROGRAM (the executable's path), PROGRAM_FILE (its file name), ICON,
; OUTFILE, MISSING_RUNTIME_TEXT and DOWNLOAD_PAGE; and SIGN_UNINSTALLER, the
; command that signs the uninstaller (%1), when the build signs.

Unicode true
Target amd64-unicode
ManifestDPIAware true
; The common controls 6.0, which have the task dialog.
XPStyle on
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include WordFunc.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_IDENTIFIER}"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"
; EdgeUpdate's client keys of the runtime (stable) and of the preview
; channels a runtime may come from (Beta, Dev, Canary).
!define RUNTIME_CLIENTS "Software\Microsoft\EdgeUpdate\Clients"
!define RUNTIME_CHANNELS "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5} {2CD8A007-E189-409D-A2C8-9AF4EF3C72AA} {0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10} {65C35B14-6C1D-4122-AC46-7148CC9D6497}"

; The program's single-instance mutex, which a running copy holds, and the
; access right that is enough to open it (SYNCHRONIZE).
!define PROGRAM_MUTEX "${APP_IDENTIFIER}-sim"
!define SYNCHRONIZE 0x00100000
!define ERROR_ACCESS_DENIED 5
; The exit status of an install or uninstall that did not start.
!define REFUSED 2

; Task dialog values (commctrl.h).
!define TDCBF_OK_BUTTON 1
!define TD_WARNING_ICON 65535
!define IDOK 1
!define SIZEOF_TASKDIALOGCONFIG 160
!define OPEN_DOWNLOAD_PAGE 100

Name "${APP_NAME}"
Caption "${APP_NAME} Setup"
UninstallCaption "${APP_NAME} Uninstall"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
; An upgrade goes where the installed version is, also one installed with /D=.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${APP_VERSION}"
AutoCloseWindow true
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${APP_VERSION_QUAD}"
VIFileVersion "${APP_VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${APP_MAKER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${APP_MAKER}"
VIAddVersionKey /LANG=0 "FileVersion" "${APP_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${APP_VERSION}"

Page instfiles
UninstPage instfiles

!ifdef SIGN_UNINSTALLER
!uninstfinalize '${SIGN_UNINSTALLER}' = 0
!endif

; Returns while no copy of the program runs in this session; while one
; does, asks the user to close it (Retry) or gives up (Cancel, and the
; answer of silent mode): the installer or uninstaller ends with status
; REFUSED before it has changed anything. A mutex that exists but cannot be
; opened is a running copy too.
!macro REFUSE_WHILE_RUNNING PREFIX
Function ${PREFIX}RefuseWhileRunning
    Push $0
    Push $1
    check_running:
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${PROGRAM_MUTEX}") p.r0 ?e'
    Pop $1
    ${If} $0 P<> 0
    ${OrIf} $1 = ${ERROR_ACCESS_DENIED}
        ${If} $0 P<> 0
            System::Call 'kernel32::CloseHandle(p r0)'
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${APP_NAME} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY check_running
        SetErrorLevel ${REFUSED}
        Quit
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

; An older version than the one installed asks first; silent, it does not
; replace it.
Function RefuseSilentDowngrade
    Push $0
    Push $1
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
        ${VersionCompare} "$0" "${APP_VERSION}" $1
        ${If} $1 = 1
            MessageBox MB_YESNO|MB_ICONQUESTION \
                "${APP_NAME} $0 is installed, which is newer than this version, ${APP_VERSION}. Replace it with the older version?" \
                /SD IDNO IDYES downgrade
            SetErrorLevel ${REFUSED}
            Quit
        ${EndIf}
    ${EndIf}
    downgrade:
    Pop $1
    Pop $0
FunctionEnd

Function .onInit
    Call RefuseWhileRunning
    Call RefuseSilentDowngrade
FunctionEnd

Function un.onInit
    Call un.RefuseWhileRunning
FunctionEnd

; Gives the shortcut the AppUserModelID through its property store, so that
; the taskbar groups and pins the program's window under the shortcut.
; Sets $0 to 0, or to the failing HRESULT (1 when the link object is missing).
Function SetShortcutAppUserModelId
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    StrCpy $0 1
    !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
    ${If} $1 P<> 0
        ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}",.r2)'
        ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}",.r3)'
        ${If} $2 P<> 0
        ${AndIf} $3 P<> 0
            ${IPersistFile::Load} $2 '("${SHORTCUT}",${STGM_READWRITE}).r0'
            ${If} $0 = 0
                System::Call '*(&w${NSIS_MAX_STRLEN} "${APP_USER_MODEL_ID}")p.r4'
                System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r5'
                System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,&i8 $4)p.r6'
                ${IPropertyStore::SetValue} $3 '($5,$6).r0'
                System::Free $6
                System::Free $5
                System::Free $4
            ${EndIf}
            ${If} $0 = 0
                ${IPropertyStore::Commit} $3 '().r0'
            ${EndIf}
            ${If} $0 = 0
                ${IPersistFile::Save} $2 '("${SHORTCUT}",1).r0'
            ${EndIf}
        ${EndIf}
        !insertmacro ComHlpr_SafeRelease $3
        !insertmacro ComHlpr_SafeRelease $2
        ${IUnknown::Release} $1 ""
    ${EndIf}
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
FunctionEnd

; Sets $0 to 1 when EdgeUpdate lists a WebView2 runtime with a version (pv)
; for the machine or for this user, as Microsoft documents the check for
; installers; a missing, empty or 0.0.0.0 version is no runtime.
Function FindWebViewRuntime
    Push $1
    Push $2
    Push $3
    StrCpy $0 0
    StrCpy $1 "${RUNTIME_CHANNELS}"
    ${DoWhile} $1 != ""
        StrCpy $2 $1 38
        StrCpy $1 $1 "" 39
        ; The machine's install records itself in the 32-bit view.
        SetRegView 32
        ReadRegStr $3 HKLM "${RUNTIME_CLIENTS}\$2" "pv"
        SetRegView 64
        ${If} $3 == ""
        ${OrIf} $3 == "0.0.0.0"
            ReadRegStr $3 HKCU "${RUNTIME_CLIENTS}\$2" "pv"
        ${EndIf}
        ${If} $3 != ""
        ${AndIf} $3 != "0.0.0.0"
            StrCpy $0 1
            ${Break}
        ${EndIf}
    ${Loop}
    Pop $3
    Pop $2
    Pop $1
FunctionEnd

; The program's missing-runtime text in a task dialog with a button that
; opens the download page; a message box where the task dialog is missing.
Function TellMissingRuntime
    Push $1
    Push $2
    Push $3
    System::Call '*(i ${OPEN_DOWNLOAD_PAGE}, w "Open the download page")p.r1'
    ; TASKDIALOGCONFIG, packed: size, owner, instance, flags, common buttons,
    ; title, icon, main instruction, content, buttons, default button, radio
    ; buttons, verification, expanded texts, footer, callback, width.
    System::Call '*(i ${SIZEOF_TASKDIALOGCONFIG}, p $HWNDPARENT, p 0, i 0, i ${TDCBF_OK_BUTTON}, \
        w "${APP_NAME} Setup", p ${TD_WARNING_ICON}, p 0, w "${MISSING_RUNTIME_TEXT}", \
        i 1, p r1, i ${IDOK}, i 0, p 0, i 0, p 0, p 0, p 0, p 0, p 0, p 0, p 0, p 0, i 0)p.r2'
    StrCpy $3 0
    System::Call 'comctl32::TaskDialogIndirect(p r2, *i .r3, p 0, p 0)i.r0'
    ${If} $0 <> 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "${MISSING_RUNTIME_TEXT}" /SD IDOK
    ${ElseIf} $3 = ${OPEN_DOWNLOAD_PAGE}
        ExecShell "open" "${DOWNLOAD_PAGE}"
    ${EndIf}
    System::Free $2
    System::Free $1
    Pop $3
    Pop $2
    Pop $1
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0
    Call SetShortcutAppUserModelId
    ${If} $0 <> 0
        DetailPrint "The shortcut has no AppUserModelID (error $0)."
    ${EndIf}

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${APP_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP_MAKER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize 0 $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

    ${IfNot} ${Silent}
        Call FindWebViewRuntime
        ${If} $0 = 0
            Call TellMissingRuntime
        ${EndIf}
    ${EndIf}
SectionEnd

; Removes what the installer put in place. The web view's profile folder
; (%LOCALAPPDATA%\<identifier>) is the user's data and stays.
Section "Uninstall"
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\${PROGRAM_FILE}"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    ; Windows' per-user program folder, only if nothing else is in it.
    RMDir "$LOCALAPPDATA\Programs"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
