#!/usr/bin/env bash
# Builds win64 and starts the tool under Wine, in a prefix of its own
# (build/run-prefix). Where there is no display it starts Xvfb, says so, and
# saves a screenshot of the window, whose path it prints. The tool then runs
# until its window is closed or Ctrl+C. Either way the tool is closed through
# its own close sequence (so nothing stays suspended), then every Wine process
# of the prefix and the Xvfb started here end.
#   --exit-after-screenshot   take the screenshot on any display, then close
#                             the tool the same way and end
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"

exit_after_shot=""
for arg in "$@"; do
  case "$arg" in
    --exit-after-screenshot) exit_after_shot=1 ;;
    *) echo "usage: $0 [--exit-after-screenshot]"; exit 2 ;;
  esac
done

zarvik_install
mkdir -p build
cmake --preset win64 >build/win64.configure.log 2>&1 || { cat build/win64.configure.log; exit 1; }
cmake --build --preset win64 --target zarvik >build/win64.run-build.log 2>&1 || {
  grep -E 'error' build/win64.run-build.log | head -20; echo "build failed: build/win64.run-build.log"; exit 1; }
exe="$ZARVIK_ROOT/build/win64/app/zarvik.exe"

export WINEPREFIX="$ZARVIK_ROOT/build/run-prefix"
zarvik_wine_env

tool_pid=""
own_xvfb=""
stopped=""
tool_gone() { ! kill -0 "$tool_pid" 2>/dev/null; }
# Idempotent: runs on Ctrl+C, on the window's own close and on any failure.
stop() {
  [ -n "$stopped" ] && return 0
  stopped=1
  # Neither a second Ctrl+C nor an output closed under it (a pipe whose reader
  # the Ctrl+C ended) may cut the clean-up short: what cannot be said any
  # more goes nowhere.
  trap '' INT TERM PIPE
  if [ -n "$tool_pid" ] && kill -0 "$tool_pid" 2>/dev/null; then
    { echo "closing the tool"; } 2>/dev/null || exec >/dev/null 2>&1
    # WM_CLOSE to its window: the close sequence lets every throttled process run.
    "$WINELOADER" taskkill /im zarvik.exe >/dev/null 2>&1 || true
    zarvik_wait_for 30 tool_gone || true
    # Not closed within 30 s: a killed tool leaves the resuming to its
    # guardian, which ends once it has done so, before the prefix goes down.
    if kill -9 "$tool_pid" 2>/dev/null; then zarvik_wait_for 30 zarvik_no_guardian || true; fi
  fi
  # The guardian, Wine's services and the wineserver of this prefix only.
  if [ -f "$WINEPREFIX/system.reg" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  if [ -n "$own_xvfb" ]; then
    kill "$own_xvfb" 2>/dev/null || true
    wait "$own_xvfb" 2>/dev/null || true
  fi
}
trap stop EXIT
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM

# Wine's processes and Xvfb get sessions of their own, so that Ctrl+C in the
# terminal reaches only this script, which then closes them in order.
zarvik_wine_prefix
if [ -z "${DISPLAY:-}" ]; then
  zarvik_start_xvfb --session || exit 1
  own_xvfb="$ZARVIK_XVFB_PID"
  echo "no display: started Xvfb on $DISPLAY (PID $own_xvfb)"
  # Xvfb has no window manager: unmanaged windows hide without waiting for one.
  zarvik_unmanaged_windows
fi

setsid "$WINELOADER" "$exe" >/dev/null 2>&1 &
tool_pid=$!
echo "zarvik.exe started (Linux PID $tool_pid, prefix $WINEPREFIX)"

if [ -n "$own_xvfb" ] || [ -n "$exit_after_shot" ]; then
  window=""
  # The window mapped, or the tool gone.
  window_mapped() {
    window="$(xdotool search --onlyvisible --classname zarvik 2>/dev/null | head -1)"
    [ -n "$window" ] || tool_gone
  }
  zarvik_wait_for 120 window_mapped || true
  if [ -z "$window" ]; then echo "the window did not appear"; exit 1; fi
  shot="$ZARVIK_ROOT/build/zarvik-window.png"
  # Drawn: the picture of the window holds its title bar's and its list's
  # colours (COLORREF 0x00C06000 and 0x0080A080).
  window_drawn() {
    import -window "$window" "$shot.window.png" 2>/dev/null || return 1
    [ "$(zarvik_colour_count "$shot.window.png" '#0060C0')" -ge 5000 ] && [ "$(zarvik_colour_count "$shot.window.png" '#80A080')" -ge 50000 ]
  }
  ZARVIK_POLL=0.2 zarvik_wait_for 60 window_drawn || echo "the window shows neither its title bar nor its list"
  rm -f "$shot.window.png"
  import -window root "$shot"
  echo "screenshot: $shot"
  if [ -n "$exit_after_shot" ]; then
    stop
    exit 0
  fi
fi
echo "close the window to end, or press Ctrl+C"
wait "$tool_pid" || true
tool_pid=""
