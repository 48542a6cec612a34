@echo off
rem Starts the sending program, watches it with Varnel and acts on the outcome.
rem varnel.exe must stand in the directory where the sending program creates
rem its marker files (E1.$$$ to E6.$$$). SENDER names the sending program,
rem VARNEL the monitor (by default the varnel.exe beside this file). With
rem TRACE set to a file, varnel-trace.exe (VARNEL_TRACE, by default the one
rem beside this file) watches the run too and appends what it saw to it.
setlocal
if not defined SENDER set SENDER=C:\SMS\sender.exe
if not defined VARNEL set VARNEL=%~dp0varnel.exe
if not defined VARNEL_TRACE set VARNEL_TRACE=%~dp0varnel-trace.exe
for %%V in ("%VARNEL%") do set MARKERS=%%~dpV

rem Markers that an interrupted run left behind would be taken by this run
rem as its own, and this run's by the next: remove them before the sender
rem starts. A directory of a marker's name is left alone.
set REMOVED=
set KEPT=
for %%N in (1 2 3 4 5 6) do call :remove_left "%MARKERS%E%%N.$$$"
if defined REMOVED echo Removed%REMOVED%, left in %MARKERS% by an interrupted run.
if defined KEPT echo Could not remove%KEPT%, left in %MARKERS% by an interrupted run.

if not defined TRACE goto start_sender
call :size_of "%TRACE%"
set BEFORE=%SIZE%
start "varnel-trace" /b "%VARNEL_TRACE%" --runs 1 --beside "%VARNEL%" >>"%TRACE%"
rem The trace writes its first line once it has looked: only then may the
rem sender make a marker, or the trace would take it for a left-over. It
rem ends by itself, a second after the clean-up of varnel.exe.
set TRIES=0
:wait_for_trace
call :size_of "%TRACE%"
if %SIZE% GTR %BEFORE% goto start_sender
set /a TRIES+=1
if %TRIES% GEQ 30 goto start_sender
ping -n 2 127.0.0.1 >nul
goto wait_for_trace

:start_sender
start "SMS sender" /b "%SENDER%" %*
"%VARNEL%"

rem "if errorlevel N" is true for N and every code above it: highest first.
rem A code below 0 (Ctrl+C ends Varnel with the system's code) is no success.
if errorlevel 11 goto unknown
if errorlevel 10 goto never_started
if errorlevel 5 goto unknown
if errorlevel 4 goto name_not_found
if errorlevel 3 goto sending_failed
if errorlevel 2 goto smtp_failed
if errorlevel 1 goto dialup_failed
if errorlevel 0 goto sent
goto unknown

:sent
echo SMS sent.
exit /b 0
:dialup_failed
echo Dial-up connection failed: check the modem line.
exit /b 1
:smtp_failed
echo Could not connect to the SMTP server: see the [ERROR#] lines above.
exit /b 2
:sending_failed
echo The message was not sent: see the [ERROR#] lines above.
exit /b 3
:name_not_found
echo A name was not found: check the recipient.
exit /b 4
:never_started
echo The sending program did not start within 20 seconds.
exit /b 10
:unknown
echo Varnel was interrupted or ended unexpectedly (code %errorlevel%).
exit /b 99

:remove_left
rem %1: a marker's path, in quotes. Its attributes are empty when it does
rem not exist and begin with "d" for a directory.
set ATTRIBUTES=
for %%F in (%1) do set ATTRIBUTES=%%~aF
if not defined ATTRIBUTES goto :eof
if "%ATTRIBUTES:~0,1%"=="d" goto :eof
del /f /q %1 >nul 2>&1
if exist %1 (set KEPT=%KEPT% %~nx1) else (set REMOVED=%REMOVED% %~nx1)
goto :eof

:size_of
rem %1: a file, in quotes. SIZE: its size in bytes, 0 if it does not exist.
set SIZE=
for %%F in (%1) do set SIZE=%%~zF
if not defined SIZE set SIZE=0
goto :eof
