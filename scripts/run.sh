#!/usr/bin/env bash
# Builds win64 and starts the tool under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"
zarvik_install
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target zarvik 2>/dev/null || { echo "zarvik.exe does not exist yet"; exit 1; }
