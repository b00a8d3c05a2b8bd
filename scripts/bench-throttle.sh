#!/usr/bin/env bash
# Throttle benchmark: builds the benchmark program, runs it under Wine
# (positions 1..99, 12 whole cycles each, then the worker's own cost) and
# writes docs/throttle.csv, docs/throttle.png and the raw output with the
# machine line to docs/throttle-bench.txt.
#   scripts/bench-throttle.sh [--tool32] [seconds per position]
# --tool32: the 32-bit build of the worker throttles the 64-bit helpers, as
# a 32-bit tool on 64-bit Windows does; writes docs/throttle32.* instead.
# Needs a kernel that runs 32-bit code and 32-bit Wine (installed here when
# the kernel allows).
# ZARVIK_BENCH_BUILD overrides the build directory (default build/bench-throttle).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"
zarvik_install gnuplot-nox

suffix=""
if [ "${1:-}" = --tool32 ]; then suffix=32; shift; fi
seconds="${1:-12}"
build="${ZARVIK_BENCH_BUILD:-$ZARVIK_ROOT/build/bench-throttle}"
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
zarvik_start_wineserver
trap 'wineserver -k >/dev/null 2>&1 || true; kill "$ZARVIK_XVFB_PID" 2>/dev/null || true' EXIT

out=docs/throttle-bench$suffix.txt
{
  echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -sr), $(/usr/lib/wine/wine64 --version)"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  [ -n "$suffix" ] && echo "the 32-bit worker (i686 build) on 64-bit helpers"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out"

server="$(zarvik_wineserver_pid)"
before="$( [ -n "$server" ] && zarvik_cpu_ticks "$server" || echo 0)"
start=$(date +%s)
csv="$build/throttle.csv"
"$WINELOADER" "$build/bench/throttle/throttle_bench.exe" "$seconds" "Z:${csv//\//\\}" "${server:-0}" \
  "throttle-bench-$$" | tr -d '\r' | tee -a "$out"
elapsed=$(( $(date +%s) - start ))
if [ -n "$server" ]; then
  after="$(zarvik_cpu_ticks "$server")"
  echo "wineserver CPU over the whole run (${elapsed} s, every worker and helper): $(( (after - before) * 10 )) ms" | tee -a "$out"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out"
# What each call of a cycle costs.
echo "calls of one cycle, load average $(cut -d' ' -f1-3 /proc/loadavg):" | tee -a "$out"
"$WINELOADER" "$build/bench/throttle/throttle_calls.exe" "${server:-0}" "throttle-calls-$$" | tr -d '\r' | tee -a "$out"
cp "$csv" "docs/throttle$suffix.csv"

# The error panel shows the goals and stretches to the largest error.
span="$(awk -F, '!/^#/ { e = $4 < 0 ? -$4 : $4; if (e > m) m = e } END { s = m + 0.2; print (s < 0.6 ? 0.6 : s) }' "$csv")"
gnuplot -e "span=$span; data='docs/throttle$suffix.csv'; out='docs/throttle$suffix.png'" - <<'PLOT'
set terminal pngcairo size 900,760 font ",11" noenhanced
set output out
set datafile separator ","
set multiplot layout 2,1 title "Throttled busy process under Wine, against strength"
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
echo "wrote $out, docs/throttle$suffix.csv, docs/throttle$suffix.png"
