#!/usr/bin/env bash
# Throttle benchmark: builds the benchmark program, runs it under Wine
# (positions 1..99, 12 whole cycles each, then the worker's own cost) and
# writes docs/throttle.csv, docs/throttle.png and the raw output with the
# machine line to docs/throttle-bench.txt.
#   scripts/bench-throttle.sh [--tool32] [--loaded[=N]] [--raised] [--short] [--cycle MS]
#                             [--cost=SECONDS] [--watched=LIST] [seconds per position]
# --tool32: the 32-bit build of the worker throttles the 64-bit helpers, as
# a 32-bit tool on 64-bit Windows does; writes docs/throttle32.* instead.
# Needs a kernel that runs 32-bit code and 32-bit Wine (installed here when
# the kernel allows).
# --loaded: the same on a busy machine, made the same way every time: N busy
# native processes (default two per core) at normal priority run beside the
# measured one from before the first position to after the last call;
# writes docs/throttle-bench-loaded.txt, docs/throttle-loaded.csv and .png.
# --raised: a stand-in for a scheduler that honours the workers' level,
# which Wine 8 does not (docs/throttling.md): the benchmark's worker threads
# (by their name) and the wineserver, which does under Wine what the kernel
# of Windows does within the worker's own calls, run at SCHED_FIFO 1 as they
# appear; writes docs/throttle-bench-loaded-raised.* with --loaded.
# --cycle MS: the workers' cycle length (20..1000, default 1000); other than
# 1000 it names the outputs docs/throttle-bench-MSms*.txt and so on. Once
# the quiet and loaded runs at 1000, 100 and 20 ms are all there,
# docs/throttle-cycles.png shows them side by side.
# --cost=SECONDS (default 30; 0: not measured) and --watched=LIST (default
# 0,1,10,50): how long and with how many idle helpers the own cost is
# measured. ZARVIK_BENCH_DEBUG=1 prints each position's first 40 cycles:
# the slider read and the helper's gaps, in ms from the cycle's grid start.
# --plot-cycles: only draws docs/throttle-cycles.png from the six runs' CSVs.
# --short: a quick look (positions 1, 50 and 99, 6 cycles each, no cost
# and no call timings), written under the build directory, not to docs.
# ZARVIK_BENCH_BUILD overrides the build directory (default build/bench-throttle).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"
zarvik_install gnuplot-nox

suffix=""
load=0
short=""
raised=""
plot_only=""
cycle=1000
cost_seconds=30
watched=0,1,10,50
while [ $# -gt 0 ]; do
  case "$1" in
    --cycle) cycle="$2"; shift ;;
    --cycle=*) cycle="${1#--cycle=}" ;;
    --cost=*) cost_seconds="${1#--cost=}" ;;
    --watched=*) watched="${1#--watched=}" ;;
    --tool32) suffix=32 ;;
    --loaded) load=$(( 2 * $(nproc) )) ;;
    --loaded=*) load="${1#--loaded=}" ;;
    --short) short=1 ;;
    --plot-cycles) plot_only=1 ;;
    --raised) raised=1 ;;
    *) break ;;
  esac
  shift
done
# The three lengths side by side, quiet and loaded, once all six runs exist.
# One plot's six lines: column $1 of each run, a colour per length, dashed when loaded.
series() {
  local -a names=("1000 ms quiet" "100 ms quiet" "20 ms quiet" "1000 ms loaded" "100 ms loaded" "20 ms loaded")
  local -a styles=("pt 7" "pt 5" "pt 9" "pt 6 dt 2" "pt 4 dt 2" "pt 8 dt 2")
  local -a colours=("#1f77b4" "#2ca02c" "#d62728")
  local i
  for i in 0 1 2 3 4 5; do
    printf '     "%s" using 1:%s with linespoints %s lc rgb "%s" title "%s"' \
      "${runs[i]}" "$1" "${styles[i]}" "${colours[i % 3]}" "${names[i]}"
    [ "$i" -lt 5 ] && printf ', \\\n'
  done
}
plot_cycles() {
runs=(docs/throttle.csv docs/throttle-100ms.csv docs/throttle-20ms.csv
      docs/throttle-loaded.csv docs/throttle-100ms-loaded.csv docs/throttle-20ms-loaded.csv)
for f in "${runs[@]}"; do [ -f "$f" ] || return 0; done
gnuplot - <<PLOT
set terminal pngcairo size 1000,900 font ",11" noenhanced
set output "docs/throttle-cycles.png"
set datafile separator ","
set multiplot layout 3,1 title "Throttled busy process under Wine: 1000, 100 and 20 ms cycles, quiet and loaded"
set lmargin 12
set xrange [-2:102]
set grid
set key outside right
set ylabel "error of the share\nallowed to run (pp)"
set yrange [-2:2]
plot 0.1 with lines dt 3 lc rgb "#888888" title "0.1 pp", -0.1 with lines dt 3 lc rgb "#888888" notitle, \\
     0.3 with lines dt 2 lc rgb "#bbbbbb" title "0.3 pp", -0.3 with lines dt 2 lc rgb "#bbbbbb" notitle, \\
$(series 4)
set ylabel "CPU in the stopped\nparts (pp of a core)"
set yrange [0:*]
plot 0.1 with lines dt 3 lc rgb "#888888" title "0.1 pp", \\
$(series 12)
set xlabel "strength (% of each cycle stopped)"
set ylabel "longest stop (ms)"
set logscale y
set yrange [0.1:3000]
plot 10*x with lines dt 3 lc rgb "#1f77b4" title "strength % of 1000 ms", \\
     x with lines dt 3 lc rgb "#2ca02c" title "of 100 ms", 0.2*x with lines dt 3 lc rgb "#d62728" title "of 20 ms", \\
$(series 11)
unset multiplot
PLOT
echo "wrote docs/throttle-cycles.png"
}
if [ -n "$plot_only" ]; then
  zarvik_install gnuplot-nox
  plot_cycles
  exit 0
fi
seconds="${1:-$([ -n "$short" ] && echo 6 || echo 12)}"
positions=1,10,30,50,70,90,99
case "$cycle" in ''|*[!0-9]*) echo "--cycle takes a length in ms"; exit 2 ;; esac
[ "$cycle" -ge 20 ] && [ "$cycle" -le 1000 ] || { echo "--cycle takes 20 to 1000 ms"; exit 2; }
cost="$cost_seconds"
[ "$cost_seconds" != 0 ] || cost=nocost
if [ -n "$short" ]; then positions=1,50,99; cost=nocost; fi
build="${ZARVIK_BENCH_BUILD:-$ZARVIK_ROOT/build/bench-throttle}"
zarvik_compiler_cache
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ZARVIK_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZARVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target zarvik_throttle_bench zarvik_throttle_calls >/dev/null
if [ -n "$suffix" ]; then
  zarvik_install_wine32
  gap="$(zarvik_wine32_missing)"
  [ -z "$gap" ] || { echo "cannot run the 32-bit benchmark here: $gap"; exit 1; }
  helpers="$build/tools"
  build="$build$suffix"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ZARVIK_ROOT/cmake/mingw-w64-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZARVIK_TESTS=OFF -DZARVIK_BENCH_HELPERS="$helpers" >/dev/null
  cmake --build "$build" -j 2 --target zarvik_throttle_bench zarvik_throttle_calls >/dev/null
  export WINEPREFIX="${WINEPREFIX:-${build%$suffix}/wineprefix}"
fi

export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
zarvik_wine_prefix
# A display for the window thread of the call costs, before any Wine process.
zarvik_start_xvfb
# Every exit path ends what this script started: the load, the wineserver
# and the display.
load_pids=()
raiser=""
zarvik_end_on_exit "$ZARVIK_XVFB_PID"
zarvik_on_exit zarvik_stop_wineserver
# The load and the raiser are tracked, and ended before those.
trap 'exit 130' INT
trap 'exit 143' TERM HUP
zarvik_start_wineserver

name="$suffix"
[ "$cycle" -eq 1000 ] || name="$name-${cycle}ms"
[ "$load" -gt 0 ] && name="$name-loaded"
[ -n "$raised" ] && name="$name-raised"
dir=docs
if [ -n "$short" ]; then dir="$build"; name="$name-short"; fi
out="$dir/throttle-bench$name.txt"
csvout="$dir/throttle$name.csv"
{
  echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -sr), $(/usr/lib/wine/wine64 --version)"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  [ -n "$suffix" ] && echo "the 32-bit worker (i686 build) on 64-bit helpers"
  echo "cycle: $cycle ms"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out"
if [ "$load" -gt 0 ]; then
  # Native shell loops at nice 0: each wants a whole core, as a build's
  # compilers do, and none of them is a Wine process.
  for _ in $(seq 1 "$load"); do
    sh -c 'while :; do :; done' &
    load_pids+=($!); zarvik_track $!
  done
  # Every loop has run on a core.
  load_running() {
    local p
    for p in "${load_pids[@]}"; do [ "$(zarvik_cpu_ticks "$p")" -gt 0 ] || return 1; done
  }
  zarvik_wait_for 60 load_running || { echo "the load did not start"; exit 1; }
  echo "load: $load busy native processes at normal priority on $(nproc) cores, from here to the end of the call timings" | tee -a "$out"
fi

server="$(zarvik_wineserver_pid)"
if [ -n "$raised" ]; then
  [ -z "$server" ] || chrt -f -p 1 "$server"
  # Every 100 ms, the benchmark's worker threads not yet raised.
  (
    seen=" "
    while :; do
      for p in $(pgrep -f 'throttle_(bench|calls)\.exe' || true); do
        for t in /proc/"$p"/task/[0-9]*; do
          comm=""
          read -r comm <"$t/comm" 2>/dev/null || continue
          [ "$comm" = "zarvik worker" ] || continue
          tid="${t##*/}"
          case "$seen" in *" $tid "*) continue ;; esac
          chrt -f -p 1 "$tid" 2>/dev/null || true
          seen="$seen$tid "
        done
      done
      sleep 0.1  # the period of the look for new threads
    done
  ) &
  raiser=$!; zarvik_track "$raiser"
  echo "raised: worker threads and the wineserver at SCHED_FIFO 1 (a stand-in for Windows honouring the workers' level)" | tee -a "$out"
fi
before="$( [ -n "$server" ] && zarvik_cpu_ticks "$server" || echo 0)"
start=$(date +%s)
csv="$build/throttle.csv"
# In the background and waited for: a signal to this script then ends it at
# once (bash runs a trap only between commands, never during one).
{ "$WINELOADER" "$build/bench/throttle/throttle_bench.exe" "$seconds" "Z:${csv//\//\\}" "${server:-0}" \
  "throttle-bench-$$" "$positions" "$cost" "$cycle" "$watched" | tr -d '\r' | tee -a "$out"; } &
wait $!
elapsed=$(( $(date +%s) - start ))
if [ -n "$server" ]; then
  after="$(zarvik_cpu_ticks "$server")"
  echo "wineserver CPU over the whole run (${elapsed} s, every worker and helper): $(( (after - before) * 10 )) ms" | tee -a "$out"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out"
if [ -n "$short" ]; then
  cp "$csv" "$csvout"
  echo "wrote $out, $csvout"
  exit 0
fi
# What each call of a cycle costs.
echo "calls of one cycle, load average $(cut -d' ' -f1-3 /proc/loadavg):" | tee -a "$out"
{ "$WINELOADER" "$build/bench/throttle/throttle_calls.exe" "${server:-0}" "throttle-calls-$$" | tr -d '\r' | tee -a "$out"; } &
wait $!
if [ "$load" -gt 0 ]; then
  kill "${load_pids[@]}" 2>/dev/null || true
  load_pids=()
  echo "load ended; load average: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out"
fi
cp "$csv" "$csvout"
png="docs/throttle$name.png"

# The error panel shows the goals and stretches to the largest error.
span="$(awk -F, '!/^#/ { e = $4 < 0 ? -$4 : $4; if (e > m) m = e } END { s = m + 0.2; print (s < 0.6 ? 0.6 : s) }' "$csv")"
what=""
[ "$load" -eq 0 ] || what=", $load busy native processes beside it"
what="$what, $cycle ms cycle"
gnuplot -e "span=$span; data='$csvout'; out='$png'; what='$what'" - <<'PLOT'
set terminal pngcairo size 900,760 font ",11" noenhanced
set output out
set datafile separator ","
set multiplot layout 2,1 title "Throttled busy process under Wine, against strength".what
set lmargin 10
set xrange [-2:102]
set grid
set key top right
set ylabel "share (%)"
set yrange [0:105]
set size 1,0.62
set origin 0,0.36
plot 100 - x with lines lw 2 lc rgb "#888888" title "ideal (100 - position) %", \
     data using 1:3 with linespoints pt 7 ps 1.3 lw 2 lc rgb "#1f77b4" title "share of time allowed to run", \
     data using 1:5 with linespoints pt 5 ps 1.0 lw 1 dt 2 lc rgb "#d62728" title "CPU share of one core"
set size 1,0.36
set origin 0,0
set xlabel "strength position (% of each second suspended)"
set ylabel "error (pp)"
set yrange [-span:span]
set key bottom right
plot 0.1 with lines dt 3 lc rgb "#888888" title "goals: within 0.1 pp (quiet), 0.3 pp (loaded)", \
     -0.1 with lines dt 3 lc rgb "#888888" notitle, 0.3 with lines dt 2 lc rgb "#bbbbbb" notitle, \
     -0.3 with lines dt 2 lc rgb "#bbbbbb" notitle, \
     data using 1:4 with linespoints pt 7 ps 1.1 lw 2 lc rgb "#1f77b4" title "allowed-to-run share minus ideal", \
     data using 1:4:(sprintf("%+.2f", $4)) with labels offset 0,1 font ",9" tc rgb "#1f77b4" notitle
unset multiplot
PLOT
echo "wrote $out, $csvout, $png"

if [ -z "$suffix" ] && [ -z "$raised" ]; then plot_cycles; fi
