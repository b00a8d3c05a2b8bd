#!/usr/bin/env bash
# A release zip as a Windows user gets it: unpacked into a new folder (a path
# with a blank, as under Program Files) of a fresh Wine prefix, zarvik.exe is
# started from there, from another working directory, and throttles two busy
# helpers at strength 99. Then its Wine process is sent SIGKILL in the middle
# of its cycles: the guardian, found beside it in the unpacked folder, must
# let both helpers run again.
# usage: unpacked_zip.sh ZIP PROBE_EXE BUSY_EXE[:BUSY_EXE] KILL_WATCH_EXE
#   the probe and kill_watch of the zip's own build; helpers of either kind
set -uo pipefail
zip="$1"; probe_exe="$2"; busy_exe="$3"; kill_watch_exe="$4"
fresh="$(mktemp -d)"
export WINEPREFIX="$fresh/prefix"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
t0="$(date +%s)"
zarvik_wine_prefix
echo "fresh prefix made in $(( $(date +%s) - t0 )) s"
# The display first: Wine's desktop process, started with the wineserver,
# keeps the display it found.
fresh_xvfb=""
if [ -z "${DISPLAY:-}" ]; then zarvik_start_xvfb || exit 1; fresh_xvfb="$ZARVIK_XVFB_PID"; fi
zarvik_start_wineserver
e2e_extra_cleanup() {
  zarvik_stop_wineserver
  [ -n "$fresh_xvfb" ] && kill "$fresh_xvfb" 2>/dev/null
  rm -rf "$fresh"
}
e2e_locale=en
e2e_title="unpacked $(basename "$zip")"
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"
e2e_setup

app="$WINEPREFIX/drive_c/Program Files/Zarvik"
mkdir -p "$app"
python3 -m zipfile -e "$zip" "$app" || { echo "cannot unpack $zip"; exit 1; }
for f in zarvik.exe zarvik-guard.exe README.txt LICENSE.txt; do
  [ -f "$app/$f" ] && pass "unpacked $f" || fail "no $f in the zip"
done

write_ini 99 "$busy_name" "$v_false"
start_busy 2 120
win_pids=()
both_listed() {
  read_state
  [ "$(field rows "$s")" = 2 ] && mapfile -t win_pids < <(sed -n 's/^row=[^\t]*\t//p' <<<"$s")
}
# Started from another working directory.
zarvik_exe="$app/zarvik.exe"
start_tool both_listed "$work" && disown "$tool_pid"
[ "${#win_pids[@]}" = 2 ] && pass "the unpacked tool lists both helpers" || { fail "the helpers are not listed: $s"; exit 1; }

guard="$(prefix_pids 'Program Files\Zarvik\zarvik-guard.exe' | head -1)"
[ -n "$guard" ] && pass "its guardian runs from the unpacked folder: $(tr '\0' ' ' <"/proc/$guard/cmdline")" ||
  fail "no guardian from the unpacked folder"

wait_all_held 30 "${busy_pids[@]}" || fail "the throttle never held both helpers"
mapfile -t held < <(shares 3 "${busy_pids[@]}")
for i in 0 1; do
  between "${held[$i]}" 0 0.2 && pass "helper $i throttled: ${held[$i]} of a core" || fail "helper $i not throttled: ${held[$i]}"
done

wait_for 60 guardian_on_duty || fail "the guardian is not on duty"
out="$(sigkill_observed "0.$(( RANDOM % 10 ))" "${win_pids[@]}")"
ms="$(field resumed_ms "$out")"
if [ -n "$ms" ] && [ "$ms" -ge 0 ] && [ "$ms" -le 100 ]; then pass "after SIGKILL of the tool both run again after $ms ms"
else fail "after SIGKILL: $out"; fi

# Relative to the throttled share: other builds may leave the helpers little.
mapfile -t free < <(shares 3 "${busy_pids[@]}")
for i in 0 1; do
  awk -v a="${free[$i]}" -v b="${held[$i]}" 'BEGIN { exit !(a >= 0.05 && a > 4 * b) }' &&
    pass "helper $i runs again: ${free[$i]} of a core" || fail "helper $i still held: ${free[$i]} of a core"
done
wait_for 30 no_guardian_left
no_guardian_left && pass "the guardian ended" || fail "the guardian still runs"

finish
