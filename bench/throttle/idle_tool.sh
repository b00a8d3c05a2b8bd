#!/usr/bin/env bash
# The tool's own cost: starts zarvik.exe under Wine, lets it settle and counts
# over the given seconds the context switches of all its threads (wake-ups)
# and its CPU time, from /proc. With no count, no process name is set and
# nothing is watched (the idle tool); with a count, that many idle helpers
# are started and watched (the whole tool: its workers, the watch loop and
# the list, which the worker benchmark leaves out). A busy helper at a high
# strength changes its CPU figure every cycle; an idle one never does.
#   bench/throttle/idle_tool.sh path/to/zarvik.exe [seconds = 60] [watched count]
#     [helper exe = the build's windowless.exe beside zarvik.exe's build] [strength = 50]
#     [shown | minimized | both = shown = the window as it starts]
# both: what showing the window costs. Runs shown and minimised in turn,
# ZARVIK_IDLE_ROUNDS times (default 2), each on a fresh wineserver, and
# prints per round and on average the difference per watched process, tool
# plus wineserver, in ms of CPU per minute and in % of a core.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
exe="$(realpath "$1")"
seconds="${2:-60}"
count="${3:-0}"
helper="${4:-$(dirname "$exe")/../tools/windowless.exe}"
strength="${5:-50}"
mode="${6:-shown}"
rounds="${ZARVIK_IDLE_ROUNDS:-2}"
export WINEPREFIX="${WINEPREFIX:-$ZARVIK_ROOT/build/idle-tool/wineprefix}"
zarvik_wine_prefix
zarvik_start_xvfb
ini="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Zarvik/ROVarurizurconfig.ini"
zarvik_end_on_exit "$ZARVIK_XVFB_PID"
zarvik_on_exit zarvik_stop_wineserver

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
per_thread() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "$(basename "$t") $(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status" 2>/dev/null) $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)"
  done
}

# One run on a fresh wineserver; $1 is shown or minimized. Prints its
# figures and leaves the tool's and the wineserver's ms of CPU per minute
# in run_tool and run_server.
measure() {
  local tool_args=() pid server s0 t0 p0 w0 s1 t1 p1 w1 threads
  [ "$1" = minimized ] && tool_args=(/minimized)
  zarvik_start_wineserver
  # No settings file: the process name is empty.
  rm -f "$ini"
  if [ "$count" -gt 0 ]; then
    local scratch="$WINEPREFIX/drive_c/idle-tool"
    mkdir -p "$scratch" "$(dirname "$ini")"
    cp "$helper" "$scratch/zkwatched.exe"
    # Section 基本设置: the strength, the helper's name, no trim (GBK names).
    printf '[\xBB\xF9\xB1\xBE\xC9\xE8\xD6\xC3]\r\n\xD3\xC5\xBB\xAF\xC7\xBF\xB6\xC8='"$strength"'\r\n\xBD\xF8\xB3\xCC\xC3\xFB\xB3\xC6=zkwatched.exe\r\n\xC4\xDA\xB4\xE6\xD3\xC5\xBB\xAF=\xBC\xD9\r\n' >"$ini"
    for _ in $(seq 1 "$count"); do "$WINELOADER" "$scratch/zkwatched.exe" $((seconds + 60)) >/dev/null 2>&1 & done
    sleep 2
  fi
  "$WINELOADER" "$exe" "${tool_args[@]}" >/dev/null 2>&1 &
  pid=""
  for _ in $(seq 1 100); do pid="$(tool_pid)"; [ -n "$pid" ] && break; sleep 0.1; done
  [ -n "$pid" ] || { echo "zarvik.exe did not start" >&2; exit 1; }
  sleep 5
  server="$(zarvik_wineserver_pid)"
  server_ticks() { if [ -n "$server" ]; then zarvik_cpu_ticks "$server"; else echo 0; fi; }
  s0=$(switches "$pid"); t0=$(zarvik_cpu_ticks "$pid"); p0="$(per_thread "$pid")"; w0=$(server_ticks)
  sleep "$seconds"
  s1=$(switches "$pid"); t1=$(zarvik_cpu_ticks "$pid"); p1="$(per_thread "$pid")"; w1=$(server_ticks)
  # Per thread: wake-ups per second and CPU ms per minute (schedstat).
  join <(sort <<<"$p0") <(sort <<<"$p1") | awk -v d="$seconds" '{
    printf "  thread %s: %.2f wake-ups per second, %.1f ms CPU per minute\n", $1, ($4 - $2) / d, ($5 - $3) / 1e6 * 60 / d }'
  # By start order (thread IDs rise): the window thread, one of Wine's own,
  # the watch loop, then the workers.
  local groups
  groups="$(join <(sort <<<"$p0") <(sort <<<"$p1") | sort -n | awk -v d="$seconds" '{
    ms = ($5 - $3) / 1e6 * 60 / d
    if (NR == 1) w = ms; else if (NR == 3) l = ms; else if (NR > 3) k += ms
  } END { printf "%.0f %.0f %.0f", w, l, k }')"
  read -r run_window run_loop run_workers <<<"$groups"
  echo "  window thread $run_window, watch loop $run_loop, workers $run_workers ms CPU per minute"
  threads=$(ls /proc/"$pid"/task | wc -l)
  awk -v s=$((s1 - s0)) -v t=$((t1 - t0)) -v w=$((w1 - w0)) -v d="$seconds" -v n="$threads" -v c="$count" \
    -v m="${tool_args[*]:+, minimised}" -v l="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "tool over %d s (%d threads, %d watched%s): %.2f wake-ups per second, %.0f ms CPU per minute; wineserver %.0f ms CPU per minute; load %s\n", d, n, c, m, s / d, t * 10 * 60 / d, w * 10 * 60 / d, l }'
  run_tool=$(( (t1 - t0) * 10 * 60 / seconds ))
  run_server=$(( (w1 - w0) * 10 * 60 / seconds ))
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
}

if [ "$mode" != both ]; then
  measure "$mode"
  exit 0
fi
[ "$count" -gt 0 ] || { echo "both needs a watched count" >&2; exit 2; }
# Per round: shown less minimised per watched process, for the whole tool
# (tool + wineserver) and for the window thread and the workers alone (the
# watch loop's own cost, the same either way, scatters most with the load).
diffs=()
for round in $(seq 1 "$rounds"); do
  measure shown; shown=$((run_tool + run_server)); sw=$run_window; sk=$run_workers
  measure minimized; minimised=$((run_tool + run_server))
  diffs+=("$(awk -v a="$shown" -v b="$minimised" -v w=$((sw - run_window)) -v k=$((sk - run_workers)) -v c="$count" \
    'BEGIN { printf "%.1f %.1f %.1f", (a - b) / c, w / c, k / c }')")
  read -r whole window workers <<<"${diffs[-1]}"
  echo "round $round: shown $shown, minimised $minimised ms CPU per minute (tool + wineserver): $whole ms per watched process per minute more shown (window thread $window, workers $workers)"
done
printf '%s\n' "${diffs[@]}" | awk -v c="$count" '{ s += $1; w += $2; k += $3; n++ } END {
  printf "shown costs %.1f ms CPU per minute per watched process more than minimised (%.3f %% of a core; window thread %.1f, workers %.1f), mean of %d rounds, %d watched\n", s / n, s / n / 600, w / n, k / n, n, c }'
