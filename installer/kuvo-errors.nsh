; Exit codes of the setup program and its uninstaller (beside NSIS's own 0 done, 1
; cancelled, 2 aborted before any step). The tests and the README use the same numbers.
!define KUVO_ERROR_UNPACK 3          ; the new files could not be written
!define KUVO_ERROR_PANEL 4           ; the running control panel did not close
!define KUVO_ERROR_SERVICE_STOP 5    ; the service did not stop
!define KUVO_ERROR_FILE_IN_USE 6     ; an installed file could not be replaced
!define KUVO_ERROR_REGISTER 7        ; DllRegisterServer of the ASIO driver failed
!define KUVO_ERROR_SERVICE_INSTALL 8 ; kuvosvc -install (or -uninstall) failed
!define KUVO_ERROR_SERVICE_START 9   ; kuvosvc -start failed
