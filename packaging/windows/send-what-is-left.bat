@echo off
REM kisshex: sends every frame of the frame logs in FOLDER (the NAME.csv
REM of each capture) that a telemetry server has not taken yet: frames the
REM servers did not take during the pass, or that a capture closed early
REM did not send. The ledger, %LOCALAPPDATA%\kisshex\submitted.csv, lists
REM every frame a server took; those are skipped, so this may run as often
REM as you like, also while a capture runs.
REM
REM Copy this file to your desktop and give it the values of your capture
REM .bat file. "send-what-is-left.bat /nopause" never waits for a key, for
REM Task Scheduler: run it every hour, say.
setlocal

REM The satellite's NORAD ID.
set "NORAD=43880"
REM The folder of the captures, a folder for each satellite.
set "FOLDER=%USERPROFILE%\passes\%NORAD%"
REM Your call sign, and your Maidenhead locator, whose 6-character square
REM is sent instead of your exact position.
set "CALLSIGN=DL1ABC"
set "LOCATOR=JO31le"
REM The telemetry servers; SERVER2 empty: one only.
set "SERVER1=https://db.satnogs.org/api/telemetry/"
set "SERVER2=https://telemetry.example-team.org/api/frames"
REM The full path of kisshex-cli.exe. Empty: it is looked for beside this
REM file, in the kisshex folder above it, in the installed kisshex, and
REM on the PATH.
set "KISSHEX_CLI="

REM Nothing to change below.
set "HERE=%~dp0"
set "SELF=%~f0"
set "STATUS=1"
call :find_kisshex_cli
if not defined KISSHEX_CLI goto end
if not exist "%FOLDER%\*.csv" echo No frame logs in %FOLDER%
if not exist "%FOLDER%\*.csv" goto end

set "SUBMIT="
if defined SERVER1 set SUBMIT=--submit "%SERVER1%"
if defined SERVER2 set SUBMIT=%SUBMIT% --submit "%SERVER2%"
set SUBMIT=%SUBMIT% --norad %NORAD% --callsign %CALLSIGN% ^
    --locator %LOCATOR% --grid
REM One run over every frame log: cmd leaves *.csv to the program, and
REM kisshex-cli expands it itself, reads the ledger once and sends each
REM server the frames it has not taken. A frame log that is gone by the
REM time it is read (a capture that recorded nothing removes its files)
REM is passed over.
set "STATUS=0"
"%KISSHEX_CLI%" %SUBMIT% "%FOLDER%\*.csv"
if errorlevel 1 set "STATUS=1"

:end
REM A window of its own closes at the end: it stays open to show why
REM kisshex-cli failed, unless it was told not to.
set "WAIT=yes"
if /i "%~1"=="/nopause" set "WAIT="
if not "%STATUS%"=="0" if defined WAIT pause
exit /b %STATUS%

:find_kisshex_cli
if defined KISSHEX_CLI exit /b
set "KISSHEX_CLI=%HERE%kisshex-cli.exe"
if exist "%KISSHEX_CLI%" exit /b
for %%f in ("%HERE%..\kisshex-cli.exe") do set "KISSHEX_CLI=%%~ff"
if exist "%KISSHEX_CLI%" exit /b
REM Installed for you alone, or for everyone.
set "KEY=Software\Microsoft\Windows\CurrentVersion\Uninstall\kisshex"
for %%r in (HKCU HKLM) do call :installed %%r
if exist "%KISSHEX_CLI%" exit /b
set "KISSHEX_CLI="
for %%f in (kisshex-cli.exe) do set "KISSHEX_CLI=%%~$PATH:f"
if defined KISSHEX_CLI exit /b
echo kisshex-cli.exe was not found: write its full path into KISSHEX_CLI
echo at the top of %SELF%
exit /b

:installed
if exist "%KISSHEX_CLI%" exit /b
for /f "tokens=1,2,*" %%a in (
    'reg query "%1\%KEY%" /v InstallLocation 2^>nul'
) do if "%%b"=="REG_SZ" set "KISSHEX_CLI=%%c\kisshex-cli.exe"
exit /b
