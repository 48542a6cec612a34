@echo off
rem Sends one SMS and acts on the outcome. varnel-send.exe does the send:
rem it starts the sending program and varnel.exe, one send at a time, and
rem says on its standard error what it does; this file turns its exit code
rem into a line for the log. Keep it beside varnel.exe and varnel-send.exe.
rem
rem SENDER names the sending program; the arguments of this file go to it.
rem VARNEL names the monitor (default: the varnel.exe beside this file),
rem whose folder is where the sender makes its markers. With TRACE set to a
rem file, the send is traced into it. SENDER_WAIT is how many seconds
rem (default 60) the sender may run on once varnel.exe has ended, before it
rem is ended.
rem
rem Exit code: varnel.exe's (0 sent, 1 to 4 a failure, 10 the sender did
rem not start in time), 97 nothing started (something cannot run, or no
rem lock), 98 nothing started (a send is under way), 99 varnel.exe was
rem interrupted or ended otherwise.
setlocal DisableDelayedExpansion
if not defined SENDER set SENDER=C:\SMS\sender.exe
if not defined VARNEL set VARNEL=%~dp0varnel.exe
if not defined SENDER_WAIT set SENDER_WAIT=60

set DIGITS=
for /f "delims=0123456789" %%D in ("%SENDER_WAIT%x") do set DIGITS=%%D
if "%DIGITS%"=="x" goto send
echo SENDER_WAIT is '%SENDER_WAIT%', not a number of seconds: waiting up to 60.
set SENDER_WAIT=60

:send
if defined TRACE goto traced
"%~dp0varnel-send.exe" --varnel "%VARNEL%" --sender-wait %SENDER_WAIT% -- "%SENDER%" %*
goto outcome
:traced
"%~dp0varnel-send.exe" --varnel "%VARNEL%" --sender-wait %SENDER_WAIT% --trace "%TRACE%" -- "%SENDER%" %*

:outcome
rem "if errorlevel N" is true for N and every code above it: highest first.
rem A code below 0 (Ctrl+C ends a program with the system's code) is no
rem success.
if errorlevel 99 goto unknown
if errorlevel 98 goto under_way
if errorlevel 97 goto not_started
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
:not_started
echo Nothing was sent: the send could not be watched or locked (see above).
exit /b 97
:under_way
echo Nothing was sent: a send is under way (see above).
exit /b 98
:unknown
echo Varnel was interrupted or ended unexpectedly (code %errorlevel%).
exit /b 99
