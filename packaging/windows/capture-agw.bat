@echo off
REM kisshex: records what a soundmodem decodes, through its AGW server, and
REM sends each frame to the telemetry servers as it arrives. The frames go
REM to FOLDER as NAME.KSS, NAME.HEX and NAME.csv, NAME being the UTC time
REM the capture started.
REM
REM Copy this file to your desktop, or to the Startup folder (Windows key
REM + R, shell:startup), and change the values below in Notepad. Ctrl+C
REM or closing the window stops it. "capture-agw.bat 900" records for 900
REM seconds and ends by itself, as Task Scheduler starts it for a pass.
REM
REM The soundmodem's AGW server must be on: in a typical soundmodem,
REM Settings > Devices, "AGWPE Server Port" ticked and 8000.
setlocal

REM The soundmodem's AGW server: this computer, port 8000.
set "TNC=127.0.0.1:8000"
REM The satellite's NORAD ID.
set "NORAD=43880"
REM Where the captures go, a folder for each satellite; made when missing.
set "FOLDER=%USERPROFILE%\passes\%NORAD%"
REM Your call sign, and your Maidenhead locator, whose 6-character square
REM is sent instead of your exact position.
set "CALLSIGN=DL1ABC"
set "LOCATOR=JO31le"
REM The telemetry servers. SERVER2 empty: one only; both empty: no
REM forwarding, the frames are only recorded.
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
if not exist "%FOLDER%\" mkdir "%FOLDER%"
if not exist "%FOLDER%\" goto end

set "FORWARD="
if defined SERVER1 set FORWARD=--forward "%SERVER1%"
if defined SERVER2 set FORWARD=%FORWARD% --forward "%SERVER2%"
if defined FORWARD set FORWARD=%FORWARD% --norad %NORAD% ^
    --callsign %CALLSIGN% --locator %LOCATOR% --grid
set "STOP="
if not "%~1"=="" set "STOP=--seconds %~1"

"%KISSHEX_CLI%" --agw %TNC% -o "%FOLDER%" %STOP% %FORWARD%
set "STATUS=%ERRORLEVEL%"

:end
REM A window of its own closes at the end: it stays open to show why
REM kisshex-cli failed, unless Task Scheduler started it.
if not "%STATUS%"=="0" if "%~1"=="" pause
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
