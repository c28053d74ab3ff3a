@echo off
rem The demo's setup program: run after extraction in the destination folder.
echo KelDemo installed in %CD%> installed.txt
echo setup parameters: %*>> installed.txt
