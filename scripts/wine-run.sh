#!/usr/bin/env bash
# Runs a Windows executable under Wine (the loader of its own kind) with the
# project's prefix.
# CTest uses it as the cross-compiling emulator.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
zarvik_wine_env
exec "$(zarvik_loader_for "$1")" "$@"
