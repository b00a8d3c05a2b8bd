#!/usr/bin/env bash
# Runs the hash table benchmark: installs the peer libraries it compares
# against, builds the linux-release preset's benchmark target, runs it and
# writes the figures with the machine line into docs/measurements.md (between
# the "results" markers; the text around them is kept).
#   ./scripts/bench.sh [extra Google Benchmark flags, e.g. --benchmark_filter=find]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"

zarvik_install libabsl-dev libboost1.81-dev libbenchmark-dev

cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target hashtable_bench -j 2

out=build/linux-release/bench
mkdir -p "$out"
compiler="$(grep -E '^CMAKE_CXX_COMPILER:' build/linux-release/CMakeCache.txt | cut -d= -f2)"
machine="$(lscpu | sed -nE 's/^Model name: *//p' | head -1), $(nproc) cores, $("$compiler" --version | head -1), $(date -u +%Y-%m-%d)"
echo "machine: $machine"

build/linux-release/bench/hashtable/hashtable_bench \
  --markdown="$out/hashtable.md" \
  --benchmark_out="$out/hashtable.json" --benchmark_out_format=json "$@"

doc=docs/measurements.md
if [ -f "$doc" ] && grep -q '<!-- results begin -->' "$doc"; then
  {
    sed '/<!-- results begin -->/q' "$doc"
    echo
    echo "Machine: $machine."
    echo
    cat "$out/hashtable.md"
    echo
    sed -n '/<!-- results end -->/,$p' "$doc"
  } >"$doc.new"
  mv "$doc.new" "$doc"
  echo "figures written to $doc"
else
  echo "figures in $out/hashtable.md ($doc has no results markers)"
fi
