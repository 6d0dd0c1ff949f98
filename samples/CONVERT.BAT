@echo off
rem Convert every gfx2bmp sample in data\ into BMP files in out\.
rem
rem   CONVERT.BAT [GFX2BMP]
rem
rem GFX2BMP is the gfx2bmp program: the first argument, else gfx2bmp.exe
rem beside this file. Make the data first with "python make_samples.py".
rem The exit status is 1 if any conversion fails.

setlocal
set "PROG=%~dp0gfx2bmp.exe"
if not "%~1"=="" set "PROG=%~1"
if not "%~1"=="" if exist "%~f1" set "PROG=%~f1"
set STATUS=0

cd /d "%~dp0"
if exist data\T0.BIN goto convert
echo CONVERT.BAT: no sample data; run: python make_samples.py
exit /b 1

:convert
if not exist out mkdir out

"%PROG%" 0 data\T0.BIN 0 200 1000 out\T0.BMP 50 20
if errorlevel 1 set STATUS=1
"%PROG%" 1 data\T1 out\T1.BMP 40 28
if errorlevel 1 set STATUS=1
"%PROG%" 2 - data\T2.LST
if errorlevel 1 set STATUS=1
"%PROG%" 3 data\ data\T3.LST
if errorlevel 1 set STATUS=1
"%PROG%" 4 data\ data\T4.LST
if errorlevel 1 set STATUS=1

exit /b %STATUS%
