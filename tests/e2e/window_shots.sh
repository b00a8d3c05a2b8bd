#!/usr/bin/env bash
# Takes the README's screenshots of the window: the tool watching three busy
# helper processes, once under code page 1252 and once under 936, each taken
# once all three rows show a CPU figure; then three rules at once (rules-*.png).
# usage: window_shots.sh ZARVIK_EXE BUSY_EXE OUT_DIR [PROBE_EXE]
#   PROBE_EXE defaults to the probe of ZARVIK_EXE's build.
set -uo pipefail
zarvik_exe="$1"; busy_exe="$2"; out="$3"
probe_exe="${4:-$(dirname "$zarvik_exe")/../tests/e2e/zarvik_probe.exe}"
e2e_title="window shots"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

# Three rows, each with a CPU figure.
three_figures() { [ "$(state | grep -c '^cpu=.*[0-9]%')" = 3 ]; }

e2e_locale=en
e2e_setup
cp "$busy_exe" "$work/notepad.exe"
cp "$busy_exe" "$work/encoder.exe"
cp "$busy_exe" "$work/chrome.exe"
cp "$busy_exe" "$work/chrome_helper.exe"
for shot in window rules; do
for locale in en:en_US.UTF-8 zh:zh_CN.UTF-8; do
  name="${locale%%:*}"; wine_locale="${locale#*:}"
  write_ini 40 notepad.exe "$v_true"
  if [ "$shot" = window ]; then
    for _ in 1 2 3; do start_bg p "" "$work/notepad.exe" 60; disown "$p"; done
    start_tool || exit 1
  else
    for exe in notepad encoder chrome chrome_helper; do start_bg p "" "$work/$exe.exe" 60; disown "$p"; done
    start_tool tool_shown "" /rule "chrome*.exe" 20 /rule encoder 70 || exit 1
    four_figures() { [ "$(state | grep -c '^cpu=.*[0-9]%')" = 4 ]; }
    wait_for 60 four_figures || { echo "four CPU figures did not show"; exit 1; }
  fi
  disown "$tool_pid"
  [ "$shot" = window ] && { wait_for 60 three_figures || { echo "three CPU figures did not show"; exit 1; }; }
  window_xy
  import -window root -crop "${win_w}x$win_h+$win_x+$win_y" +repage "$out/$shot-$name.png"
  echo "$out/$shot-$name.png"
  zarvik_end_tracked
  # The next start must find no tool to hand over to.
  wait_for 30 gone "$tool_pid" && wait_for 30 field_is window none || { echo "the tool did not end"; exit 1; }
done
done
