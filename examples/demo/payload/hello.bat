@echo off
rem The demo's "application": greets and shows where it was installed.
echo Hello from the KelDemo application in %~dp0
