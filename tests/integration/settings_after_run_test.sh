#!/usr/bin/env bash
# The settings file after each kind of run without a display, byte for byte,
# with the exit codes and messages (settings_after_run.py). With
# LP_REFERENCE_BINARY=path/to/another/linkpeek, each run is also compared with
# what that build leaves.
# Usage: bash settings_after_run_test.sh path/to/linkpeek
set -euo pipefail
exec python3 "$(dirname "$0")/settings_after_run.py" "$1"
