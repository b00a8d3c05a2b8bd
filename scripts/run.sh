#!/usr/bin/env bash
# Builds win64 and starts the tool under Wine, in a prefix of its own. Where
# there is no display it starts Xvfb, says so, and saves a screenshot of the
# window, whose path it prints; the tool then keeps running until Ctrl+C.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"
zarvik_install
cmake --preset win64 >build/win64.configure.log 2>&1 || { cat build/win64.configure.log; exit 1; }
cmake --build --preset win64 --target zarvik >build/win64.run-build.log 2>&1 || {
  grep -E 'error' build/win64.run-build.log | head -20; echo "build failed: build/win64.run-build.log"; exit 1; }
exe="$ZARVIK_ROOT/build/win64/app/zarvik.exe"

export WINEPREFIX="$ZARVIK_ROOT/build/run-prefix"
zarvik_wine_prefix
own_xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  zarvik_start_xvfb
  own_xvfb="$ZARVIK_XVFB_PID"
  echo "no display: started Xvfb on $DISPLAY"
  # Xvfb has no window manager; unmanaged windows hide without waiting for one.
  "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
fi

tool_pid=""
stop() {
  [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null || true
  [ -n "$own_xvfb" ] && kill "$own_xvfb" 2>/dev/null || true
}
trap stop EXIT INT TERM

"$WINELOADER" "$exe" >/dev/null 2>&1 &
tool_pid=$!
echo "zarvik.exe started (Linux PID $tool_pid, prefix $WINEPREFIX)"

if [ -n "$own_xvfb" ]; then
  for _ in $(seq 1 100); do
    xdotool search --classname zarvik >/dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 2  # let the window draw
  shot="$ZARVIK_ROOT/build/zarvik-window.png"
  import -window root "$shot"
  echo "screenshot: $shot"
fi
echo "close the window to end, or press Ctrl+C"
wait "$tool_pid" || true
tool_pid=""
