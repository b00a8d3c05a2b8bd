#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz (built by the linux-fuzz preset).
#   scripts/fuzz.sh --replay          replay the seed corpus, then fuzz each
#                                     target for a short bounded time, then
#                                     the large-input run (test.sh)
#   scripts/fuzz.sh --run SECONDS     the same fuzzing for SECONDS each (long runs)
#   scripts/fuzz.sh --make-corpus     rewrite the seed images from the code
# The large-input run gives the Load target images of up to 1 MiB, starting
# from nearly 1 MiB ones made afresh, and fails on any input that takes more
# than 5 s (a large input takes about 0.1 s here): what the 4 KiB inputs of
# the ordinary runs never reach, such as chains made long on purpose. The
# operations target reads at most 400 steps, a few KiB, so it has no such run.
# ZARVIK_FUZZ_BUILD picks another build directory. Exits non-zero on a crash
# or a timeout.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"

build="${ZARVIK_FUZZ_BUILD:-build/linux-fuzz}"
fuzzdir="$build/tests/fuzz"
work="$build/fuzz-work"
mode="${1:---replay}"
seconds="${2:-20}"

if [ "$mode" = "--make-corpus" ]; then
  # The seeds are replaced only once the maker has written the new ones.
  maker="$fuzzdir/make_fuzz_corpus"
  [ -x "$maker" ] || { echo "missing $maker (build preset linux-fuzz first)"; exit 1; }
  fresh="$(mktemp -d)"
  trap 'rm -rf "$fresh"' EXIT
  "$maker" "$fresh" || { echo "the corpus maker failed; the seeds are unchanged"; exit 1; }
  [ -n "$(ls -A "$fresh")" ] || { echo "the corpus maker wrote nothing; the seeds are unchanged"; exit 1; }
  mkdir -p tests/fuzz/corpus/load
  rm -f tests/fuzz/corpus/load/*
  cp "$fresh"/* tests/fuzz/corpus/load/
  echo "wrote $(ls "$fresh" | wc -l) seeds to tests/fuzz/corpus/load"
  exit 0
fi

targets=(fuzz_load)
[ -x "$fuzzdir/fuzz_operations" ] && targets+=(fuzz_operations)

for t in "${targets[@]}" make_fuzz_corpus; do
  [ -x "$fuzzdir/$t" ] || { echo "missing $fuzzdir/$t (build preset linux-fuzz first)"; exit 1; }
done

case "$mode" in
  --replay) seconds=20; large_seconds=30 ;;
  --run) large_seconds="$seconds" ;;
  *) echo "usage: $0 --replay | --run SECONDS | --make-corpus"; exit 2 ;;
esac

status=0
for t in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/${t#fuzz_}"
  corpus="$work/$t"
  artifacts="$work/$t-artifacts/"
  mkdir -p "$corpus" "$artifacts" "$seeds"
  if [ "$mode" = "--replay" ] && [ -n "$(ls -A "$seeds")" ]; then
    echo "== $t: replaying $(ls "$seeds" | wc -l) seeds"
    if ! "$fuzzdir/$t" -runs=0 -artifact_prefix="$artifacts" "$seeds" >"$work/$t.replay.log" 2>&1; then
      tail -40 "$work/$t.replay.log"; status=1; continue
    fi
  fi
  echo "== $t: fuzzing for ${seconds}s"
  # Fuzz into a scratch corpus so the committed seeds never change.
  if ! "$fuzzdir/$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" "$seeds" >"$work/$t.log" 2>&1; then
    tail -60 "$work/$t.log"; status=1; continue
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|DONE' "$work/$t.log" | tail -3
done

# The large-input run, from seeds and into a corpus that are both new each time.
t=fuzz_load
seeds="$work/large-seeds"
corpus="$work/$t-large"
artifacts="$work/$t-large-artifacts/"
rm -rf "$seeds" "$corpus"
mkdir -p "$seeds" "$corpus" "$artifacts"
echo "== $t: large inputs (up to 1 MiB, 5 s each at most) for ${large_seconds}s"
if ! "$fuzzdir/make_fuzz_corpus" --large "$seeds" >"$work/$t-large.log" 2>&1; then
  cat "$work/$t-large.log"; status=1
elif ! "$fuzzdir/$t" -max_total_time="$large_seconds" -print_final_stats=1 -max_len=1048576 -len_control=0 \
    -timeout=5 -rss_limit_mb=2048 -artifact_prefix="$artifacts" "$corpus" "$seeds" >>"$work/$t-large.log" 2>&1; then
  tail -60 "$work/$t-large.log"; status=1
else
  grep -E '^stat::(number_of_executed_units|slowest_unit_time_sec|peak_rss_mb)|DONE' "$work/$t-large.log" | tail -4
fi
rm -rf "$corpus"
exit "$status"
