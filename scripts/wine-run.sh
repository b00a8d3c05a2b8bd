#!/usr/bin/env bash
# Runs a Windows executable under 64-bit Wine with the project's prefix.
# CTest uses it as the cross-compiling emulator.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
zarvik_wine_env
exec "$WINELOADER" "$@"
