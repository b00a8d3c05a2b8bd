#!/usr/bin/env bash
# The idle tool's own cost: starts zarvik.exe under Wine (no process name set,
# so nothing is watched), lets it settle and counts over the given seconds the
# context switches of all its threads (wake-ups) and its CPU time, from /proc.
#   bench/throttle/idle_tool.sh path/to/zarvik.exe [seconds = 60]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
exe="$(realpath "$1")"
seconds="${2:-60}"
export WINEPREFIX="${WINEPREFIX:-$ZARVIK_ROOT/build/idle-tool/wineprefix}"
zarvik_wine_prefix
zarvik_start_xvfb
zarvik_start_wineserver
# No settings file: the process name is empty.
rm -f "$WINEPREFIX/drive_c/users/$(id -un)/Temp/ROVarurizurconfig.ini"
"$WINELOADER" "$exe" >/dev/null 2>&1 &
loader=$!
cleanup() { wineserver -k >/dev/null 2>&1 || true; kill "$ZARVIK_XVFB_PID" 2>/dev/null || true; }
trap cleanup EXIT

# The tool's Linux process: a zarvik.exe of this prefix.
tool_pid() {
  local p
  for p in $(pgrep -f 'zarvik\.exe' || true); do
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    tr '\0' ' ' <"/proc/$p/cmdline" | grep -q 'zarvik-guard' && continue
    echo "$p"; return
  done
}
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s }'; }

pid=""
for _ in $(seq 1 100); do pid="$(tool_pid)"; [ -n "$pid" ] && break; sleep 0.1; done
[ -n "$pid" ] || { echo "zarvik.exe did not start" >&2; exit 1; }
sleep 5
per_thread() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "$(basename "$t") $(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status" 2>/dev/null) $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)"
  done
}
s0=$(switches "$pid"); t0=$(zarvik_cpu_ticks "$pid"); p0="$(per_thread "$pid")"
sleep "$seconds"
s1=$(switches "$pid"); t1=$(zarvik_cpu_ticks "$pid"); p1="$(per_thread "$pid")"
# Per thread: wake-ups per second and CPU ms per minute (schedstat).
join <(sort <<<"$p0") <(sort <<<"$p1") | awk -v d="$seconds" '{
  printf "  thread %s: %.2f wake-ups per second, %.1f ms CPU per minute\n", $1, ($4 - $2) / d, ($5 - $3) / 1e6 * 60 / d }'

threads=$(ls /proc/"$pid"/task | wc -l)
awk -v s=$((s1 - s0)) -v t=$((t1 - t0)) -v d="$seconds" -v n="$threads" 'BEGIN {
  printf "idle tool over %d s (%d threads): %.2f wake-ups per second, %.0f ms CPU per minute\n", d, n, s / d, t * 10 * 60 / d }'
