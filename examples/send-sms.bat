@echo off
rem Starts the sending program, watches it with Varnel and acts on the outcome.
rem
rem This file starts the sender itself: run it on its own, by hand or from
rem the scheduler, with nothing started before it. A batch file of your own
rem must not start the sender and then call this one: the two senders would
rem share the marker folder. Run one send at a time.
rem
rem varnel.exe must stand in the directory where the sending program creates
rem its marker files (E1.$$$ to E6.$$$). SENDER names the sending program,
rem VARNEL the monitor (by default the varnel.exe beside this file); the
rem arguments of this file go to the sender. With TRACE set to a file,
rem varnel-trace.exe (VARNEL_TRACE, by default the one beside this file)
rem runs varnel.exe, watches the folder and appends what it saw to that
rem file. SENDER_WAIT is how many seconds (default 60) this file waits for
rem the sender to end once varnel.exe has ended, before it ends the sender.
rem
rem Exit code: varnel.exe's (0 sent, 1 to 4 a failure, 10 the sender did
rem not start in time), 98 nothing started because a sending was under way,
rem 99 anything else (varnel.exe interrupted, no temporary folder).
if defined VARNEL_RUN_SENDER goto run_sender
setlocal DisableDelayedExpansion
if not defined SENDER set SENDER=C:\SMS\sender.exe
if not defined VARNEL set VARNEL=%~dp0varnel.exe
if not defined VARNEL_TRACE set VARNEL_TRACE=%~dp0varnel-trace.exe
if not defined SENDER_WAIT set SENDER_WAIT=60
for %%V in ("%VARNEL%") do set MARKERS=%%~dpV

rem This run's own folder among the temporary files, for the age test, the
rem process numbers and the end of the sender's cmd, and the trace's
rem verdict. mkdir fails for a folder that is there, so that two runs
rem started in the same second, whose random numbers are the same, get two.
set TRIES=0
:make_run_dir
set RUN_DIR=%TEMP%\varnel-%RANDOM%
mkdir "%RUN_DIR%" 2>nul
if not errorlevel 1 goto check_sender_wait
set /a TRIES+=1
if %TRIES% LSS 100 goto make_run_dir
echo Not started: cannot make a folder in %TEMP%.
exit /b 99

:check_sender_wait
set DIGITS=
for /f "delims=0123456789" %%D in ("%SENDER_WAIT%x") do set DIGITS=%%D
if "%DIGITS%"=="x" goto check_ages
echo SENDER_WAIT is '%SENDER_WAIT%', not a number of seconds: waiting up to 60.
set SENDER_WAIT=60

:check_ages
rem A marker made less than a minute ago belongs to a sending under way: a
rem sender started before this file, or a send run beside this one. This
rem run then refuses rather than waits: no varnel.exe watches that sender,
rem so its markers may never go, and a second sending could send the
rem message twice. Such markers are seconds old. Those of a run cut short,
rem removed below, are mostly older by the time the scheduler or a person
rem starts again, and otherwise a minute later. A sending that began longer
rem ago goes unseen: run one send at a time. The age comes from Windows
rem Script Host (cscript, in every Windows from XP on), to the second; where
rem it does not answer (switched off by a policy), from the file times that
rem cmd shows, to the minute and in the format of the day: a marker then
rem counts as young only when it bears the minute of a file made beside it
rem now, so one made in the last seconds of the minute before is missed.
set YOUNG=
for %%N in (1 2 3 4 5 6) do call :check_age "%MARKERS%E%%N.$$$"
if not defined YOUNG goto remove_left_markers
echo Not started:%YOUNG% in %MARKERS% made less than a minute ago, by a sending under way (this file starts the sender itself: start none before it; if none is under way, run this again in a minute).
rd /s /q "%RUN_DIR%" 2>nul
exit /b 98

:remove_left_markers
rem Markers that an interrupted run left behind would be taken by this run
rem as its own, and this run's by the next: remove them before the sender
rem starts. A directory of a marker's name is left alone.
set REMOVED=
set KEPT=
for %%N in (1 2 3 4 5 6) do call :remove_left "%MARKERS%E%%N.$$$"
if defined REMOVED echo Removed%REMOVED%, left in %MARKERS% by an interrupted run.
if defined KEPT echo Could not remove%KEPT%, left in %MARKERS% by an interrupted run.

rem A trace that cannot run is said at once, and the send goes on without it.
set TRACING=
if not defined TRACE goto start_sender
set TRACE_PROGRAM=
for %%P in ("%VARNEL_TRACE%") do if exist "%%~fP" set TRACE_PROGRAM=%%~fP
if not defined TRACE_PROGRAM for %%P in ("%VARNEL_TRACE%") do set TRACE_PROGRAM=%%~$PATH:P
if defined TRACE_PROGRAM goto trace_found
echo No trace of this run: %VARNEL_TRACE% not found.
goto start_sender
:trace_found
call :append_nothing "%TRACE%" 2>nul
if exist "%TRACE%" goto trace_writable
echo No trace of this run: cannot write to %TRACE%.
goto start_sender
:trace_writable
set TRACING=yes

:start_sender
rem The sender runs in a cmd of its own, which tells when it has ended (see
rem :run_sender); it starts right before varnel.exe: the trace takes a
rem marker made within 2 s before it began as this sending's.
set SENDER_ARGS=%*
set VARNEL_RUN_SENDER=%RUN_DIR%
start "SMS sender" /b cmd /d /c call "%~f0"
set VARNEL_RUN_SENDER=
if defined TRACING goto run_trace
"%VARNEL%"
goto varnel_ended
:run_trace
"%TRACE_PROGRAM%" --output "%TRACE%" --verdict "%RUN_DIR%\verdict" -- "%VARNEL%"
if errorlevel 128 goto varnel_ended
if not errorlevel 125 goto varnel_ended
rem The trace's own failure, told on its standard error: varnel.exe did
rem not run.
echo No trace of this run: varnel-trace ended with code %errorlevel%; running varnel.exe without it.
set TRACING=
"%VARNEL%"
:varnel_ended
set STATUS=%errorlevel%

rem The sender must be gone before the next send begins: markers it made
rem later would be taken by the next run as its own, or removed by it as
rem left by an interrupted run while the sender still counts on them. It
rem gets SENDER_WAIT seconds after varnel.exe ended, then it is ended with
rem taskkill /pid, the processes found with wmic (see :end_sender_processes).
rem Windows XP Home Edition has neither, and Windows 11 has wmic only as an
rem optional feature: where one is missing, this file says so and leaves
rem the sender running.
set WAITED=0
:wait_for_sender
if exist "%RUN_DIR%\sender.done" goto sender_ended
if %WAITED% GEQ %SENDER_WAIT% goto end_sender
if %WAITED%==1 echo The sender is still running: waiting up to %SENDER_WAIT% s for it to end.
ping -n 2 127.0.0.1 >nul
set /a WAITED+=1
goto wait_for_sender

:end_sender
call :end_sender_processes
if defined ENDED goto sender_was_ended
if exist "%RUN_DIR%\sender.done" goto sender_ended
echo The sender is still running %SENDER_WAIT% s after varnel.exe ended, and could not be ended (wmic or taskkill missing?): end it before the next send.
goto verdict
:sender_was_ended
echo The sender still ran %SENDER_WAIT% s after varnel.exe ended: ended it (process%ENDED%).
rem A moment for the files they held to be closed.
ping -n 2 127.0.0.1 >nul

:sender_ended
rem What the sender made after the clean-up of varnel.exe is of no run now,
rem and would stop the next one.
set REMOVED=
set KEPT=
for %%N in (1 2 3 4 5 6) do call :remove_left "%MARKERS%E%%N.$$$"
if defined REMOVED echo Removed%REMOVED%, left by this run's sender.
if defined KEPT echo Could not remove%KEPT%, left by this run's sender.

:verdict
if not defined TRACING goto report
set VERDICT=none
if exist "%RUN_DIR%\verdict" for /f "usebackq" %%V in ("%RUN_DIR%\verdict") do set VERDICT=%%V
if "%VERDICT%"=="broken" echo The sender broke the protocol: see %TRACE%.
if "%VERDICT%"=="none" echo The trace gave no verdict: see %TRACE%.

:report
rd /s /q "%RUN_DIR%" 2>nul
call :exit_code %STATUS%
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

:exit_code
rem %1: the code to give the errorlevel.
exit /b %1

:check_age
rem %1: a marker's path, in quotes. Adds its name to YOUNG when it is a file
rem last written less than a minute ago.
set ATTRIBUTES=
for %%F in (%1) do set ATTRIBUTES=%%~aF
if not defined ATTRIBUTES goto :eof
if "%ATTRIBUTES:~0,1%"=="d" goto :eof
>"%RUN_DIR%\age.js" echo WScript.Quit(new Date() - new Date(new ActiveXObject("Scripting.FileSystemObject").GetFile(WScript.Arguments(0)).DateLastModified) ^< 60000 ? 10 : 11)
cscript //nologo //b "%RUN_DIR%\age.js" %1 >nul 2>&1
if errorlevel 12 goto age_by_minute
if errorlevel 11 goto :eof
if errorlevel 10 goto young
:age_by_minute
set NOW_FILE=%~dp1varnel-now-%RANDOM%.tmp
type nul >"%NOW_FILE%" 2>nul
set NOW=
for %%F in ("%NOW_FILE%") do set NOW=%%~tF
del "%NOW_FILE%" 2>nul
for %%F in (%1) do if not "%%~tF"=="%NOW%" goto :eof
:young
set YOUNG=%YOUNG% %~nx1
goto :eof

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

:append_nothing
rem %1: a file, in quotes; made if it does not exist.
type nul >>%1
goto :eof

:run_sender
rem The cmd started at :start_sender. It notes its own process number and
rem those of the processes that name it as their parent already (for a
rem parent of that number that has ended), runs the sender with the
rem arguments of this file, and tells that the sender has ended.
setlocal DisableDelayedExpansion
set RUN_DIR=%VARNEL_RUN_SENDER%
set VARNEL_RUN_SENDER=
call :processes
if not defined CALLER set CALLER=unknown
rem Written whole, then named: the file is read as soon as it is there.
>"%RUN_DIR%\sender.new" echo %CALLER% %CHILDREN%
ren "%RUN_DIR%\sender.new" sender.pid
set SENDER_END=%SENDER:~-4%
if /i "%SENDER_END%"==".bat" goto call_sender
if /i "%SENDER_END%"==".cmd" goto call_sender
"%SENDER%" %SENDER_ARGS%
goto sender_done
:call_sender
call "%SENDER%" %SENDER_ARGS%
:sender_done
rem Its folder is gone when this file could not end the sender.
type nul >"%RUN_DIR%\sender.done" 2>nul
exit /b

:end_sender_processes
rem ENDED: the processes of the sender that taskkill ended: its cmd (which
rem runs a batch file's lines itself) and the processes it started, but
rem not those that named it as parent before.
set ENDED=
set SENDER_CMD=
set SPARED=
rem Its cmd notes the numbers before it starts the sender, within seconds.
set PID_WAITED=0
:wait_for_sender_pid
if exist "%RUN_DIR%\sender.pid" goto read_sender_pid
if exist "%RUN_DIR%\sender.done" goto :eof
if %PID_WAITED% GEQ 30 goto :eof
ping -n 2 127.0.0.1 >nul
set /a PID_WAITED+=1
goto wait_for_sender_pid
:read_sender_pid
for /f "usebackq tokens=1,*" %%A in ("%RUN_DIR%\sender.pid") do (
  set SENDER_CMD=%%A
  set "SPARED= %%B "
)
if not defined SENDER_CMD goto :eof
if "%SENDER_CMD%"=="unknown" goto :eof
if exist "%RUN_DIR%\sender.done" goto :eof
call :processes %SENDER_CMD%
set STARTED=%CHILDREN%
call :end_process %SENDER_CMD%
for %%P in (%STARTED%) do call :end_process %%P
goto :eof

:end_process
rem %1: a process number, ended unless it is spared.
call set OTHERS=%%SPARED: %1 =%%
if not "%OTHERS%"=="%SPARED%" goto :eof
taskkill /pid %1 /f >nul 2>&1 && set ENDED=%ENDED% %1
goto :eof

:processes
rem %1: a process number, or none. From one list of the processes, made by
rem wmic: CALLER, the number of the cmd that called this, as the parent of
rem the cmd that runs wmic for the for /f below; CHILDREN, the numbers of
rem the processes whose parent is %1 (or CALLER), but the cmd that runs
rem wmic. A process whose parent has ended still names that parent's
rem number.
setlocal
set WMIC_CMD=
set WMICS=0
for /f "skip=1 tokens=1-8" %%A in ('wmic process get Name^,ParentProcessId^,ProcessId 2^>nul') do call :process_row "%%A" "%%B" "%%C" "%%D" "%%E" "%%F" "%%G" "%%H"
rem With another wmic running at the same time, the caller is unknown.
set CALLER=
if "%WMICS%"=="1" call set CALLER=%%PARENT.%WMIC_CMD%%%
set OF=%~1
if not defined OF set OF=%CALLER%
set CHILDREN=
if not defined OF goto processes_listed
if "%WMICS%"=="0" goto processes_listed
for /f "tokens=2,3 delims=.=" %%A in ('set PARENT.') do if "%%B"=="%OF%" if not "%%A"=="%WMIC_CMD%" call :add_child %%A
:processes_listed
endlocal & set CALLER=%CALLER%& set CHILDREN=%CHILDREN%
goto :eof

:process_row
rem %1 to %8: the words of a row of wmic, each in quotes: a name of one or
rem more words, its parent's number and its own (and, on Windows, a carriage
rem return). Sets PARENT.number to the parent's number.
set ROW_PARENT=
set ROW_ID=
set ROW_IS_WMIC=
if /i "%~1"=="wmic.exe" set ROW_IS_WMIC=yes
:process_row_word
shift
if "%~1"=="" goto process_row_end
set DIGITS=
for /f "delims=0123456789" %%Z in ("%~1x") do set DIGITS=%%Z
if not "%DIGITS%"=="x" goto process_row_word
set ROW_PARENT=%ROW_ID%
set ROW_ID=%~1
goto process_row_word
:process_row_end
if not defined ROW_PARENT goto :eof
set PARENT.%ROW_ID%=%ROW_PARENT%
if not defined ROW_IS_WMIC goto :eof
set /a WMICS+=1
set WMIC_CMD=%ROW_PARENT%
goto :eof

:add_child
set CHILDREN=%CHILDREN% %1
goto :eof
