#!/usr/bin/env bash
# Runs a -m32 test program under qemu-i386 for CTest (linux32 preset).
# LeakSanitizer stops the world with ptrace at exit, which the user-mode
# emulator cannot give it: the program would hang there. Leaks are checked
# by the 64-bit linux build; ASan and UBSan stay on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec qemu-i386 "$@"
