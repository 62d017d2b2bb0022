; The Kuvo driver package's setup program: the device control service kuvosvc, the ASIO
; driver kuvoasio.dll and the control panel kuvocpl, installed, upgraded and removed together.
;
;   makensis -DKUVO_ARCH=x64|x86 -DKUVO_BIN=<folder with the three binaries> -DKUVO_OUT=<setup.exe> kuvo.nsi
;
; Silent switches: /S, /D=<folder> (last, unquoted, may contain blanks). The uninstaller
; takes /S and /FULL (also remove the per-device settings and the panel's own settings).
; Exit codes: 0 done, 1 cancelled by the user, 2 stopped by NSIS itself, and 3 to 9
; for the step that failed (see kuvo-errors.nsh); after a failure the machine holds the
; installation that was there before, running as before.

Unicode true
!ifndef KUVO_ARCH | KUVO_BIN | KUVO_OUT
  !error "KUVO_ARCH (x64 or x86), KUVO_BIN and KUVO_OUT must be defined"
!endif
!if "${KUVO_ARCH}" == "x64"
  Target amd64-unicode
  !define KUVO_PROGRAMFILES "$PROGRAMFILES64"
  !define KUVO_REGVIEW 64
  !define KUVO_PLATFORM "64-bit"
!else if "${KUVO_ARCH}" == "x86"
  Target x86-unicode
  !define KUVO_PROGRAMFILES "$PROGRAMFILES32"
  !define KUVO_REGVIEW 32
  !define KUVO_PLATFORM "32-bit"
!else
  !error "KUVO_ARCH must be x64 or x86"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include "kuvo-errors.nsh"

!define KUVO_VERSION "1.37.10"
!define KUVO_NAME "Kuvo Driver Package"
!define KUVO_PUBLISHER "Brakmoor"
!define KUVO_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kuvo"
; Where earlier installations started the panel at logon; an upgrade removes it.
!define KUVO_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define KUVO_RUN_VALUE "Kuvo Control Panel"
; The logon task that starts the panel now, and the definition it was registered from,
; kept beside the programs (an administrator can register it again with schtasks /xml).
!define KUVO_TASK_NAME "Kuvo Control Panel"
!define KUVO_TASK_FILE "kuvocpl-logon-task.xml"
!define KUVO_SETTINGS_KEY "Software\BRAKMOOR\kuvo"
; The mixer presets (the control panel's and kuvopreset's store); valid once SetShellVarContext is all.
!define KUVO_PRESET_FOLDER "$APPDATA\BRAKMOOR\kuvo\Presets"
; The control panel's instance name: its main window's class.
!define KUVO_PANEL_CLASS "{BD461105-FFF9-4376-ADDC-66AA0F34D5EC}"
!define KUVO_SHORTCUT_FOLDER "$SMPROGRAMS\Kuvo"
!define KUVO_SHORTCUT "${KUVO_SHORTCUT_FOLDER}\Kuvo Control Panel.lnk"
!define KUVO_DRIVER_NOTE "The Kuvo kernel-mode USB audio driver is not part of this package; it is installed separately with the device."

Name "${KUVO_NAME} ${KUVO_VERSION} (${KUVO_PLATFORM})"
OutFile "${KUVO_OUT}"
; With a certificate (make-setup.sh), makensis has the uninstaller signed as soon as it is
; written, before it is packed into the setup, so that the copy the setup writes carries the
; signature; then the setup itself. A signature that fails fails the build.
!ifdef KUVO_SIGN_SCRIPT
  !uninstfinalize 'bash "${KUVO_SIGN_SCRIPT}" "%1" "${KUVO_UNINSTALLER_COPY}"' = 0
  !finalize 'bash "${KUVO_SIGN_SCRIPT}" "%1"' = 0
!endif
InstallDir "${KUVO_PROGRAMFILES}\Brakmoor\Kuvo"
; An upgrade goes where the installation already is (unless /D says otherwise).
InstallDirRegKey HKLM "${KUVO_UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off
BrandingText "${KUVO_PUBLISHER} ${KUVO_NAME} ${KUVO_VERSION}"
DirText "Setup installs the Kuvo device control service, the Kuvo ASIO driver and the Kuvo Control Panel into this folder.$\r$\n${KUVO_DRIVER_NOTE}"

VIProductVersion 1.37.10.0
VIFileVersion 1.37.10.0
VIAddVersionKey /LANG=1033 "ProductName" "Kuvo Device Driver"
VIAddVersionKey /LANG=1033 "CompanyName" "${KUVO_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "Kuvo Driver Package Setup (${KUVO_PLATFORM})"
VIAddVersionKey /LANG=1033 "FileVersion" "1.37.10.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "1.37.10.0"
VIAddVersionKey /LANG=1033 "InternalName" "kuvo-setup-${KUVO_ARCH}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "kuvo-setup-${KUVO_ARCH}.exe"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${KUVO_PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The files of an installation, in the order of the swap: the DLL last, so that a DLL held
; by a host fails the swap only after the others were moved (and the way back is tried).
!macro KUVO_FOR_EACH_FILE MACRO ARG
  !insertmacro ${MACRO} "kuvosvc.exe" "${ARG}"
  !insertmacro ${MACRO} "kuvocpl.exe" "${ARG}"
  !insertmacro ${MACRO} "oxlunecpl.exe" "${ARG}"
  !insertmacro ${MACRO} "kuvoasio.dll" "${ARG}"
!macroend

Var OldDir        ; the installation found before this run, "" when none
Var Stage         ; new files, unpacked before anything running is touched
Var Backup        ; the old files while the new ones are put in place
Var PanelRan      ; 1 when a control panel was running before this run
Var ServiceState  ; what -stop answered: 0 it ran, 1062 installed and stopped, 1060 none
Var Code
Var NewTop        ; the outermost folder of $INSTDIR that this run creates, "" when it was there
Var OldTop        ; the same, recorded by the installation found before this run
Var CreatedTop    ; the top that RemoveCreatedFolders may take away
Var AsioKeyNew    ; 1 when this run found no HKLM\SOFTWARE\ASIO (the ASIO driver's registration creates it)

; The installation's record of what it created beside its own folder and files, in its
; uninstall key: the outermost folder it created (Program Files\Brakmoor on a first
; installation in the default place) and whether it created the shared ASIO key.
!define KUVO_CREATED_FOLDER_VALUE "CreatedFolder"
!define KUVO_CREATED_ASIO_VALUE "CreatedAsioKey"
!define KUVO_ASIO_KEY "SOFTWARE\ASIO"

; Deletes a key only when it holds neither subkeys nor values: a shared parent key keeps
; whatever others wrote there.
!macro KUVO_DELETE_KEY_IF_EMPTY ROOT KEY
  ClearErrors
  EnumRegKey $1 ${ROOT} "${KEY}" 0
  EnumRegValue $2 ${ROOT} "${KEY}" 0
  ${If} $1 == ""
  ${AndIf} $2 == ""
    DeleteRegKey ${ROOT} "${KEY}"
  ${EndIf}
!macroend

; Removes the empty folders from $R6 up to $CreatedTop and none above it: a folder that
; holds anything stays, and so does every folder when $CreatedTop is neither $R6 nor one
; of its parents (a record that says something else is not followed).
!macro KUVO_FOLDER_FUNCTIONS UN
Function ${UN}RemoveCreatedFolders
  ${If} $CreatedTop == ""
    Return
  ${EndIf}
  StrLen $R7 $CreatedTop
  StrCpy $R8 $R6 $R7
  StrCpy $R9 $R6 1 $R7
  ${If} $R8 != $CreatedTop
    Return
  ${EndIf}
  ${If} $R9 != ""
  ${AndIf} $R9 != "\"
    Return
  ${EndIf}
  ${Do}
    RMDir $R6
    ${If} $R6 == $CreatedTop
      ${Break}
    ${EndIf}
    ${GetParent} $R6 $R6
  ${LoopUntil} $R6 == ""
FunctionEnd
!macroend
!insertmacro KUVO_FOLDER_FUNCTIONS ""
!insertmacro KUVO_FOLDER_FUNCTIONS "un."

; The outermost folder of $INSTDIR (itself included) that does not exist yet, into $NewTop.
Function FindNewTop
  StrCpy $NewTop ""
  StrCpy $R6 $INSTDIR
  ${DoWhile} $R6 != ""
    ${If} ${FileExists} "$R6\*.*"
      ${Break}
    ${EndIf}
    StrCpy $NewTop $R6
    ${GetParent} $R6 $R6
  ${Loop}
FunctionEnd

; After a failure: the folders this run created, if empty again, and the ASIO key if this
; run created it and it is empty again. What was there before, or holds anything, stays.
Function RemoveWhatThisRunCreated
  StrCpy $CreatedTop $NewTop
  StrCpy $R6 $INSTDIR
  Call RemoveCreatedFolders
  ${If} $AsioKeyNew == 1
    !insertmacro KUVO_DELETE_KEY_IF_EMPTY HKLM "${KUVO_ASIO_KEY}"
  ${EndIf}
FunctionEnd

!macro KUVO_FAIL CODE TEXT
  DetailPrint "Setup failed: ${TEXT}"
  SetErrorLevel ${CODE}
  IfSilent +2
    MessageBox MB_ICONSTOP|MB_OK "Setup failed: ${TEXT}$\r$\nThe previous state of this computer was kept."
  Abort "${TEXT}"
!macroend

; Runs a console program hidden, its output in the details; the exit code in $Code.
!macro KUVO_RUN COMMAND
  DetailPrint `Running ${COMMAND}`
  nsExec::ExecToLog '${COMMAND}'
  Pop $Code
  DetailPrint "  exit code $Code"
!macroend

!macro KUVO_UNPACKED FILE UNUSED
  ${IfNot} ${FileExists} "$Stage\${FILE}"
    StrCpy $0 0
  ${EndIf}
!macroend

!macro KUVO_SWAP_IN FILE UNUSED
  ${If} $0 == 1
    ; Checking the error flag clears it: each Rename is checked on its own.
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${FILE}"
      Rename "$INSTDIR\${FILE}" "$Backup\${FILE}"
    ${EndIf}
    ${If} ${Errors}
      StrCpy $0 0
    ${Else}
      Rename "$Stage\${FILE}" "$INSTDIR\${FILE}"
      ${If} ${Errors}
        StrCpy $0 0
      ${EndIf}
    ${EndIf}
    ${If} $0 != 1
      DetailPrint "Could not replace $INSTDIR\${FILE} (in use?)"
    ${EndIf}
  ${EndIf}
!macroend

; Undoes KUVO_SWAP_IN for one file: the old file back in place, or the new one removed
; where there was none.
!macro KUVO_SWAP_BACK FILE UNUSED
  ${If} ${FileExists} "$Backup\${FILE}"
    Delete "$INSTDIR\${FILE}"
    Rename "$Backup\${FILE}" "$INSTDIR\${FILE}"
  ${ElseIfNot} ${FileExists} "$Stage\${FILE}"
    Delete "$INSTDIR\${FILE}"
  ${EndIf}
!macroend

!macro KUVO_DELETE_FILE FILE DIR
  Delete "${DIR}\${FILE}"
!macroend

; Brings back what ran before: the old service (installed from the old folder, started if
; it ran), the old ASIO registration and the panel.
Function RestoreOld
  ${If} $OldDir != ""
  ${AndIf} ${FileExists} "$OldDir\kuvoasio.dll"
    ClearErrors
    RegDLL "$OldDir\kuvoasio.dll"
  ${EndIf}
  ${If} $ServiceState == 0
  ${OrIf} $ServiceState == 1062
    ${If} ${FileExists} "$OldDir\kuvosvc.exe"
      !insertmacro KUVO_RUN '"$OldDir\kuvosvc.exe" -install'
      ${If} $ServiceState == 0
        !insertmacro KUVO_RUN '"$OldDir\kuvosvc.exe" -start'
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $PanelRan == 1
  ${AndIf} $OldDir != ""
  ${AndIf} ${FileExists} "$OldDir\kuvocpl.exe"
    Exec '"$OldDir\kuvocpl.exe" -hide'
  ${EndIf}
FunctionEnd

; After the new files were put in place and something later failed: the new service and
; registration removed, the old files back, the old state restored.
Function RollBackSwap
  !insertmacro KUVO_RUN '"$INSTDIR\kuvosvc.exe" -stop'
  !insertmacro KUVO_RUN '"$INSTDIR\kuvosvc.exe" -uninstall'
  ClearErrors
  UnRegDLL "$INSTDIR\kuvoasio.dll"
  !insertmacro KUVO_FOR_EACH_FILE KUVO_SWAP_BACK ""
  Call CleanUpWorkFolders
  Call RestoreOld
  Call RemoveWhatThisRunCreated
FunctionEnd

Function CleanUpWorkFolders
  RMDir /r "$Stage"
  RMDir /r "$Backup"
FunctionEnd

; The panel at every user's logon. It needs administrator rights (its manifest), and
; Windows starts no program that needs elevation from the Run key; a logon task with the
; highest run level does start it: elevated for an administrator, without a prompt. The
; group "Users" (S-1-5-32-545) makes the task run for whoever logs on, in their session.
; No time limit (the default ends a task after 72 hours), normal priority (the default
; is below normal), one instance per logon. Written as UTF-16, as schtasks /xml reads it.
Function WriteLogonTask
  ${WordReplace} "$INSTDIR" "&" "&amp;" "+" $R0
  ClearErrors
  FileOpen $R1 "$INSTDIR\${KUVO_TASK_FILE}" w
  ${If} ${Errors}
    Return
  ${EndIf}
  FileWriteUTF16LE /BOM $R1 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $R1 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $R1 '  <RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $R1 '    <Author>${KUVO_PUBLISHER}</Author>$\r$\n'
  FileWriteUTF16LE $R1 '    <Description>Starts the Kuvo Control Panel in the notification area at logon.</Description>$\r$\n'
  FileWriteUTF16LE $R1 '  </RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $R1 '  <Triggers>$\r$\n'
  FileWriteUTF16LE $R1 '    <LogonTrigger>$\r$\n'
  FileWriteUTF16LE $R1 '      <Enabled>true</Enabled>$\r$\n'
  FileWriteUTF16LE $R1 '    </LogonTrigger>$\r$\n'
  FileWriteUTF16LE $R1 '  </Triggers>$\r$\n'
  FileWriteUTF16LE $R1 '  <Principals>$\r$\n'
  FileWriteUTF16LE $R1 '    <Principal id="Users">$\r$\n'
  FileWriteUTF16LE $R1 '      <GroupId>S-1-5-32-545</GroupId>$\r$\n'
  FileWriteUTF16LE $R1 '      <RunLevel>HighestAvailable</RunLevel>$\r$\n'
  FileWriteUTF16LE $R1 '    </Principal>$\r$\n'
  FileWriteUTF16LE $R1 '  </Principals>$\r$\n'
  FileWriteUTF16LE $R1 '  <Settings>$\r$\n'
  FileWriteUTF16LE $R1 '    <MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>$\r$\n'
  FileWriteUTF16LE $R1 '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>$\r$\n'
  FileWriteUTF16LE $R1 '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>$\r$\n'
  FileWriteUTF16LE $R1 '    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>$\r$\n'
  FileWriteUTF16LE $R1 '    <Priority>4</Priority>$\r$\n'
  FileWriteUTF16LE $R1 '    <Enabled>true</Enabled>$\r$\n'
  FileWriteUTF16LE $R1 '  </Settings>$\r$\n'
  FileWriteUTF16LE $R1 '  <Actions Context="Users">$\r$\n'
  FileWriteUTF16LE $R1 '    <Exec>$\r$\n'
  FileWriteUTF16LE $R1 '      <Command>"$R0\kuvocpl.exe"</Command>$\r$\n'
  FileWriteUTF16LE $R1 '      <Arguments>-hide</Arguments>$\r$\n'
  FileWriteUTF16LE $R1 '    </Exec>$\r$\n'
  FileWriteUTF16LE $R1 '  </Actions>$\r$\n'
  FileWriteUTF16LE $R1 '</Task>$\r$\n'
  FileClose $R1
FunctionEnd

; Registers the logon task (replacing the one of an earlier installation) and removes the
; Run value that installations before it used. A task that cannot be registered costs only
; the start at logon: the installation itself works, so setup says so and goes on.
Function RegisterLogonTask
  DeleteRegValue HKLM "${KUVO_RUN_KEY}" "${KUVO_RUN_VALUE}"
  Call WriteLogonTask
  !insertmacro KUVO_RUN '"$SYSDIR\schtasks.exe" /create /tn "${KUVO_TASK_NAME}" /xml "$INSTDIR\${KUVO_TASK_FILE}" /f'
  ${If} $Code != 0
    DetailPrint "The logon task could not be registered: the control panel will not start at logon."
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView ${KUVO_REGVIEW}
  SetShellVarContext all
FunctionEnd

Section "Kuvo" SecKuvo
  SetRegView ${KUVO_REGVIEW}
  SetShellVarContext all
  DetailPrint "${KUVO_DRIVER_NOTE}"
  ReadRegStr $OldDir HKLM "${KUVO_UNINSTALL_KEY}" "InstallLocation"
  StrCpy $Stage "$INSTDIR\~kuvo-new"
  StrCpy $Backup "$INSTDIR\~kuvo-old"
  StrCpy $PanelRan 0
  StrCpy $ServiceState 1060
  ReadRegStr $OldTop HKLM "${KUVO_UNINSTALL_KEY}" "${KUVO_CREATED_FOLDER_VALUE}"
  ; What this run will create, found before it creates anything.
  Call FindNewTop
  StrCpy $AsioKeyNew 0
  ClearErrors
  EnumRegKey $1 HKLM "${KUVO_ASIO_KEY}" 0
  ${If} ${Errors}
    StrCpy $AsioKeyNew 1
  ${EndIf}
  ; Left over by a run that was killed: never mistaken for this run's files.
  Call CleanUpWorkFolders

  ; 1. Unpack beside the installation; nothing that runs has been touched yet.
  CreateDirectory "$Stage"
  SetOutPath "$Stage"
  ClearErrors
  File "${KUVO_BIN}\kuvosvc.exe"
  File "${KUVO_BIN}\kuvoasio.dll"
  File "${KUVO_BIN}\kuvocpl.exe"
  ; The ASIO driver's controlPanel starts this name from its own folder.
  File "/oname=oxlunecpl.exe" "${KUVO_BIN}\kuvocpl.exe"
  StrCpy $0 1
  !insertmacro KUVO_FOR_EACH_FILE KUVO_UNPACKED ""
  ${If} ${Errors}
  ${OrIf} $0 != 1
    SetOutPath "$TEMP"
    Call CleanUpWorkFolders
    Call RemoveWhatThisRunCreated
    !insertmacro KUVO_FAIL ${KUVO_ERROR_UNPACK} "the files could not be written to $INSTDIR."
  ${EndIf}
  SetOutPath "$TEMP"

  ; 2. End the running panel and stop the service (of this or an older installation).
  FindWindow $0 "${KUVO_PANEL_CLASS}"
  ${If} $0 != 0
    StrCpy $PanelRan 1
    DetailPrint "Closing the running control panel"
    ExecWait '"$Stage\kuvocpl.exe" -exit' $Code
    ${If} $Code != 0
      Call CleanUpWorkFolders
      Call RemoveWhatThisRunCreated
      !insertmacro KUVO_FAIL ${KUVO_ERROR_PANEL} "the running control panel did not close."
    ${EndIf}
  ${EndIf}
  !insertmacro KUVO_RUN '"$Stage\kuvosvc.exe" -stop'
  ${If} $Code == 0
  ${OrIf} $Code == 1062
  ${OrIf} $Code == 1060
    StrCpy $ServiceState $Code
  ${Else}
    Call CleanUpWorkFolders
    Call RestoreOld
    Call RemoveWhatThisRunCreated
    !insertmacro KUVO_FAIL ${KUVO_ERROR_SERVICE_STOP} "the service kuvosvc did not stop (error $Code)."
  ${EndIf}

  ; 3. Swap: each old file moves aside, the new one moves in; any failure moves them back.
  CreateDirectory "$Backup"
  StrCpy $0 1
  !insertmacro KUVO_FOR_EACH_FILE KUVO_SWAP_IN ""
  ${If} $0 != 1
    !insertmacro KUVO_FOR_EACH_FILE KUVO_SWAP_BACK ""
    Call CleanUpWorkFolders
    Call RestoreOld
    Call RemoveWhatThisRunCreated
    !insertmacro KUVO_FAIL ${KUVO_ERROR_FILE_IN_USE} "a file in $INSTDIR is in use."
  ${EndIf}

  ; 4. Register and start the new deliverables.
  ClearErrors
  RegDLL "$INSTDIR\kuvoasio.dll"
  ${If} ${Errors}
    Call RollBackSwap
    !insertmacro KUVO_FAIL ${KUVO_ERROR_REGISTER} "the ASIO driver could not be registered."
  ${EndIf}
  !insertmacro KUVO_RUN '"$INSTDIR\kuvosvc.exe" -install'
  ${If} $Code != 0
    Call RollBackSwap
    !insertmacro KUVO_FAIL ${KUVO_ERROR_SERVICE_INSTALL} "the service kuvosvc could not be installed (error $Code)."
  ${EndIf}
  !insertmacro KUVO_RUN '"$INSTDIR\kuvosvc.exe" -start'
  ${If} $Code != 0
    Call RollBackSwap
    !insertmacro KUVO_FAIL ${KUVO_ERROR_SERVICE_START} "the service kuvosvc could not be started (error $Code)."
  ${EndIf}

  ; 5. Commit: the old files go, the installation is recorded.
  Call CleanUpWorkFolders
  ${If} $OldDir != ""
  ${AndIf} $OldDir != $INSTDIR
    DetailPrint "Removing the previous installation in $OldDir"
    !insertmacro KUVO_FOR_EACH_FILE KUVO_DELETE_FILE "$OldDir"
    Delete "$OldDir\${KUVO_TASK_FILE}"
    Delete "$OldDir\uninstall.exe"
    StrCpy $CreatedTop $OldTop
    StrCpy $R6 $OldDir
    Call RemoveCreatedFolders
    RMDir "$OldDir"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The mixer presets of every device, shared by all users and by the x86 and x64 setups
  ; ($APPDATA is ProgramData here); an upgrade finds it and keeps what is in it.
  CreateDirectory "${KUVO_PRESET_FOLDER}"
  Call RegisterLogonTask
  CreateDirectory "${KUVO_SHORTCUT_FOLDER}"
  CreateShortcut "${KUVO_SHORTCUT}" "$INSTDIR\kuvocpl.exe" "" "$INSTDIR\kuvocpl.exe" 0
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $1 $2 $3
  WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "DisplayName" "${KUVO_NAME} (${KUVO_PLATFORM})"
  WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "DisplayVersion" "${KUVO_VERSION}"
  WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "Publisher" "${KUVO_PUBLISHER}"
  WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kuvocpl.exe"
  WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${KUVO_UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegDWORD HKLM "${KUVO_UNINSTALL_KEY}" "VersionMajor" 1
  WriteRegDWORD HKLM "${KUVO_UNINSTALL_KEY}" "VersionMinor" 37
  WriteRegDWORD HKLM "${KUVO_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KUVO_UNINSTALL_KEY}" "NoRepair" 1
  ; What the uninstaller may take away beside the installation's own: the folders this
  ; installation created (an upgrade in place keeps the first installation's record) and
  ; the ASIO key, when an installation created it.
  ${If} $NewTop != ""
    WriteRegStr HKLM "${KUVO_UNINSTALL_KEY}" "${KUVO_CREATED_FOLDER_VALUE}" "$NewTop"
  ${ElseIf} $OldDir != $INSTDIR
    DeleteRegValue HKLM "${KUVO_UNINSTALL_KEY}" "${KUVO_CREATED_FOLDER_VALUE}"
  ${EndIf}
  ${If} $AsioKeyNew == 1
    WriteRegDWORD HKLM "${KUVO_UNINSTALL_KEY}" "${KUVO_CREATED_ASIO_VALUE}" 1
  ${EndIf}

  ; The panel as the next logon would start it.
  Exec '"$INSTDIR\kuvocpl.exe" -hide'
  SetErrorLevel 0
SectionEnd

; ---------------------------------------------------------------------------------------
; Uninstaller

Function un.onInit
  SetRegView ${KUVO_REGVIEW}
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  SetRegView ${KUVO_REGVIEW}
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/FULL" $R1
  StrCpy $R2 0
  ${IfNot} ${Errors}
    StrCpy $R2 1
  ${EndIf}
  ReadRegStr $CreatedTop HKLM "${KUVO_UNINSTALL_KEY}" "${KUVO_CREATED_FOLDER_VALUE}"
  ReadRegDWORD $AsioKeyNew HKLM "${KUVO_UNINSTALL_KEY}" "${KUVO_CREATED_ASIO_VALUE}"

  FindWindow $0 "${KUVO_PANEL_CLASS}"
  ${If} $0 != 0
    DetailPrint "Closing the running control panel"
    ExecWait '"$INSTDIR\kuvocpl.exe" -exit' $Code
    ${If} $Code != 0
      !insertmacro KUVO_FAIL ${KUVO_ERROR_PANEL} "the running control panel did not close."
    ${EndIf}
  ${EndIf}
  !insertmacro KUVO_RUN '"$INSTDIR\kuvosvc.exe" -stop'
  ${If} $Code != 0
  ${AndIf} $Code != 1062
  ${AndIf} $Code != 1060
    !insertmacro KUVO_FAIL ${KUVO_ERROR_SERVICE_STOP} "the service kuvosvc did not stop (error $Code)."
  ${EndIf}
  !insertmacro KUVO_RUN '"$INSTDIR\kuvosvc.exe" -uninstall'
  ${If} $Code != 0
  ${AndIf} $Code != 1060
    !insertmacro KUVO_FAIL ${KUVO_ERROR_SERVICE_INSTALL} "the service kuvosvc could not be removed (error $Code)."
  ${EndIf}
  ClearErrors
  UnRegDLL "$INSTDIR\kuvoasio.dll"
  ${If} ${Errors}
    DetailPrint "The ASIO driver's unregistration reported an error."
  ${EndIf}
  ${If} $AsioKeyNew == 1
    !insertmacro KUVO_DELETE_KEY_IF_EMPTY HKLM "${KUVO_ASIO_KEY}"
  ${EndIf}

  !insertmacro KUVO_RUN '"$SYSDIR\schtasks.exe" /delete /tn "${KUVO_TASK_NAME}" /f'
  !insertmacro KUVO_FOR_EACH_FILE KUVO_DELETE_FILE "$INSTDIR"
  Delete "$INSTDIR\${KUVO_TASK_FILE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  StrCpy $R6 $INSTDIR
  Call un.RemoveCreatedFolders
  Delete "${KUVO_SHORTCUT}"
  RMDir "${KUVO_SHORTCUT_FOLDER}"
  ; An installation from before the logon task may have left its Run value.
  DeleteRegValue HKLM "${KUVO_RUN_KEY}" "${KUVO_RUN_VALUE}"
  DeleteRegKey HKLM "${KUVO_UNINSTALL_KEY}"

  ${If} $R2 == 1
    DetailPrint "Full removal: the per-device settings and the control panel's settings too"
    DeleteRegKey HKLM "${KUVO_SETTINGS_KEY}\Devices"
    DeleteRegKey HKCU "${KUVO_SETTINGS_KEY}\cpl"
    RMDir /r "${KUVO_PRESET_FOLDER}"
    RMDir "$APPDATA\BRAKMOOR\kuvo"
    RMDir "$APPDATA\BRAKMOOR"
    !insertmacro KUVO_DELETE_KEY_IF_EMPTY HKLM "${KUVO_SETTINGS_KEY}"
    !insertmacro KUVO_DELETE_KEY_IF_EMPTY HKLM "Software\BRAKMOOR"
    !insertmacro KUVO_DELETE_KEY_IF_EMPTY HKCU "${KUVO_SETTINGS_KEY}"
    !insertmacro KUVO_DELETE_KEY_IF_EMPTY HKCU "Software\BRAKMOOR"
  ${Else}
    DetailPrint "Kept: the per-device settings under HKLM\${KUVO_SETTINGS_KEY}\Devices (/FULL removes them)"
    DetailPrint "Kept: the mixer presets in ${KUVO_PRESET_FOLDER} (/FULL removes them)"
  ${EndIf}
  SetErrorLevel 0
SectionEnd
