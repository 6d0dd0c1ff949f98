@echo off
rem Put the pictures in out\ back into the gfx2bmp samples in data\: the
rem conversions of CONVERT.BAT, the other way.
rem
rem   INSERT.BAT [@] [BMP2GFX] [OPTION...]
rem
rem BMP2GFX is the bmp2gfx program: the first argument unless it begins with
rem --, else bmp2gfx.exe beside this file. Every OPTION (--check,
rem --palette=write, --format=png, ...) goes to every run as typed. Convert
rem the samples first with CONVERT.BAT; a picture that is missing from out\
rem is skipped. The exit status is 1 if any run fails.
rem
rem With @ first, the lines of insert.txt beside this file run in one process
rem (bmp2gfx [OPTION...] @insert.txt): one commit for all of them.

setlocal
set "PROG=%~dp0bmp2gfx.exe"
rem cmd splits --palette=write at the "=" into two arguments, so the options
rem are taken whole from the line as typed (%*), less the program in front.
set "OPTIONS=%*"
set "ONE_RUN="
if not "%~1"=="@" goto one_run_read
set ONE_RUN=1
call set "OPTIONS=%%OPTIONS:*@=%%"
shift
:one_run_read
set "FIRST=%~1"
if not defined FIRST goto options_read
if "%FIRST:~0,2%"=="--" goto options_read
set "PROG=%~1"
if exist "%~f1" set "PROG=%~f1"
call set "OPTIONS=%%OPTIONS:*%1=%%"
:options_read
rem A double-click runs cmd /c with this file's full path, and the window
rem closes at the end: then it waits for a key first. Run from a console or
rem another batch file, it does not.
set "DOUBLE_CLICKED="
set "LAUNCH=%cmdcmdline%"
if not defined LAUNCH goto launch_read
set "LAUNCH=%LAUNCH:"=%"
set "SELF=%~f0"
call set "WITHOUT_SELF=%%LAUNCH:%SELF%=%%"
if /i not "%WITHOUT_SELF%"=="%LAUNCH%" set DOUBLE_CLICKED=1
:launch_read
set STATUS=0

cd /d "%~dp0"
if exist data\T0.BIN goto insert
echo INSERT.BAT: no sample data; run: python make_samples.py
set STATUS=1
goto end

:insert
if not defined ONE_RUN goto each_line
"%PROG%" %OPTIONS% @insert.txt
if errorlevel 1 set STATUS=1
goto end

:each_line
"%PROG%" %OPTIONS% 0 data\T0.BIN 0 200 1000 out\T0.BMP 50 20
if errorlevel 1 set STATUS=1
"%PROG%" %OPTIONS% 1 data\T1 out\T1.BMP 40 28
if errorlevel 1 set STATUS=1
"%PROG%" %OPTIONS% 2 - data\T2.LST
if errorlevel 1 set STATUS=1
"%PROG%" %OPTIONS% 3 data\ data\T3.LST
if errorlevel 1 set STATUS=1
"%PROG%" %OPTIONS% 4 data\ data\T4.LST
if errorlevel 1 set STATUS=1

:end
if defined DOUBLE_CLICKED pause
exit /b %STATUS%
