@echo off
rem Put the pictures in out\ back into the gfx2bmp samples in data\: the
rem conversions of CONVERT.BAT, the other way.
rem
rem   INSERT.BAT [BMP2GFX] [OPTION]
rem
rem BMP2GFX is the bmp2gfx program: the first argument, else bmp2gfx.exe
rem beside this file. OPTION (--check, --palette=write, ...) goes to every
rem run. Convert the samples first with CONVERT.BAT; a picture that is
rem missing from out\ is skipped. The exit status is 1 if any run fails.

setlocal
set "PROG=%~dp0bmp2gfx.exe"
if not "%~1"=="" set "PROG=%~1"
if not "%~1"=="" if exist "%~f1" set "PROG=%~f1"
set "OPTION=%~2"
rem cmd takes the "=" of --palette=write for a separator between arguments.
if "%~2"=="--palette" set "OPTION=--palette=%~3"
set STATUS=0

cd /d "%~dp0"
if exist data\T0.BIN goto insert
echo INSERT.BAT: no sample data; run: python make_samples.py
exit /b 1

:insert
"%PROG%" %OPTION% 0 data\T0.BIN 0 200 1000 out\T0.BMP 50 20
if errorlevel 1 set STATUS=1
"%PROG%" %OPTION% 1 data\T1 out\T1.BMP 40 28
if errorlevel 1 set STATUS=1
"%PROG%" %OPTION% 2 - data\T2.LST
if errorlevel 1 set STATUS=1
"%PROG%" %OPTION% 3 data\ data\T3.LST
if errorlevel 1 set STATUS=1
"%PROG%" %OPTION% 4 data\ data\T4.LST
if errorlevel 1 set STATUS=1

exit /b %STATUS%
