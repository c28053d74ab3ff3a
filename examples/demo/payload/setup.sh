#!/bin/sh
# The demo's setup program: run by the installer after extraction, in the
# destination folder, with the parameters of the script (or of -sp).
{
  echo "KelDemo installed in $(pwd)"
  echo "setup parameters: $*"
  date -u '+at %Y-%m-%d %H:%M:%S UTC'
} > installed.txt
