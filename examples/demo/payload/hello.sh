#!/bin/sh
# The demo's "application": greets and lists where it was installed.
echo "Hello from the KelDemo application in $(cd "$(dirname "$0")" && pwd)"
