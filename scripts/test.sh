#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# native under ASan/UBSan, linux32 (-m32, ASan/UBSan) through qemu-i386, win64
# and win32 under Wine (one prefix for both, as 64-bit Windows runs both
# kinds of program; persistent wineserver, Xvfb display), the two builds
# side by side; then run.sh from a fresh clone and the release packages.
# Where this kernel does not run 32-bit code, every 32-bit Wine step says so
# in one line and counts as skipped.
# Last line: "N passed, N failed, N skipped".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"

suite_start=$SECONDS
zarvik_install
zarvik_install_wine32
zarvik_compiler_cache
# Empty when the 32-bit Wine steps can run; else why not.
wine32_gap="$(zarvik_wine32_missing)"
if [ -n "$wine32_gap" ]; then echo "32-bit Wine steps will be skipped: $wine32_gap"
else echo "this kernel runs 32-bit code and 32-bit Wine is installed: the 32-bit Wine steps run"; fi

passed=0
failed=0
skipped=0
failures=()

# Adds the counts of a CTest log to the totals, and says how long it took.
tally_ctest() {
  local log="$1" name="$2" line total bad
  echo "($name tests: $(sed -n 's/^Total Test time (real) = *//p' "$log"))"
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)"
  if [ -z "$line" ]; then
    failed=$((failed + 1)); failures+=("$name: no test ran"); return
  fi
  bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
  passed=$((passed + total - bad)); failed=$((failed + bad))
  [ "$bad" -gt 0 ] && failures+=("$name: $bad failed")
  return 0
}

build() {
  local preset="$1" t0=$SECONDS
  echo "== build $preset"
  if ! cmake --preset "$preset" >"build/$preset.configure.log" 2>&1; then
    cat "build/$preset.configure.log"; failed=$((failed + 1)); failures+=("$preset: configure"); return 1
  fi
  if ! cmake --build --preset "$preset" -j "$(nproc)" >"build/$preset.build.log" 2>&1; then
    grep -E 'error|Error' "build/$preset.build.log" | head -40
    failed=$((failed + 1)); failures+=("$preset: build"); return 1
  fi
  passed=$((passed + 1))
  echo "(build $preset: $((SECONDS - t0)) s)"
}

mkdir -p build
presets=(linux linux-release linux32 win64 win32)
[ -f tests/fuzz/CMakeLists.txt ] && presets+=(linux-fuzz)
declare -A built
for p in "${presets[@]}"; do
  build "$p" && built[$p]=1
done

if [ -n "${built[linux]:-}" ]; then
  echo "== test linux (native, sanitizers)"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/linux --output-on-failure -j 2 2>&1 | tee build/linux.test.log
  tally_ctest build/linux.test.log linux
fi

if [ -n "${built[linux32]:-}" ]; then
  echo "== test linux32 (-m32 under qemu-i386, sanitizers)"
  ctest --test-dir build/linux32 --output-on-failure -j 2 2>&1 | tee build/linux32.test.log
  tally_ctest build/linux32.test.log linux32
fi

if [ -n "${built[linux-fuzz]:-}" ] && [ -x scripts/fuzz.sh ]; then
  echo "== fuzz replay"
  if scripts/fuzz.sh --replay 2>&1 | tee build/fuzz.log; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("fuzz replay"); fi
fi

release_work=""
zarvik_on_exit '[ -z "$release_work" ] || rm -rf "$release_work"'

if [ -n "${built[win64]:-}${built[win32]:-}" ]; then
  zarvik_wine_prefix
  zarvik_start_xvfb && zarvik_end_on_exit "$ZARVIK_XVFB_PID"
  zarvik_start_wineserver
  zarvik_on_exit zarvik_stop_wineserver
fi

if [ -n "${built[win64]:-}" ]; then
  echo "== test win64 (Wine)"
  # Timing tests measure CPU shares: run Wine tests one at a time.
  ctest --test-dir build/win64 --output-on-failure 2>&1 | tee build/win64.test.log
  tally_ctest build/win64.test.log win64
fi

# A 32-bit step that cannot run here says so and counts as skipped.
skip32() {  # name count
  echo "SKIPPED $1: $wine32_gap"
  skipped=$((skipped + $2))
}

if [ -n "${built[win32]:-}" ]; then
  if [ -n "$wine32_gap" ]; then
    n32="$(ctest --test-dir build/win32 -N | sed -n 's/^Total Tests: //p')"
    skip32 "the win32 Wine tests ($n32 tests)" "$n32"
  elif ! "$WINELOADER" build/win32/tests/e2e/zarvik_probe.exe ini-path </dev/null 2>/dev/null | grep -q ROVarurizurconfig; then
    # The kernel and the packages say yes: a 32-bit program that still
    # cannot start is a fault of this machine's set-up, not a skip.
    failed=$((failed + 1)); failures+=("win32: a 32-bit program does not start under Wine")
  else
    echo "== test win32 (Wine; the 32-bit tool on 64-bit Wine)"
    ctest --test-dir build/win32 --output-on-failure 2>&1 | tee build/win32.test.log
    tally_ctest build/win32.test.log win32
  fi
fi

# As a newcomer and a Windows user meet it: run.sh in a fresh clone of HEAD,
# the release zips built twice, each zip unpacked into a fresh prefix.
step() {  # name log command...
  local name="$1" log="$2" t0=$SECONDS
  shift 2
  echo "== $name"
  if "$@" 2>&1 | tee "$log"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
  echo "($name: $((SECONDS - t0)) s)"
}
step32() {  # name log command...
  if [ -n "$wine32_gap" ]; then skip32 "$1" 1; else step "$@"; fi
}

# The two builds side by side, as on 64-bit Windows: the 32-bit tool on
# programs of both kinds, the 64-bit tool on 32-bit programs, the 32-bit
# guardian freeing both kinds, hand-overs between the two tools.
w64="$ZARVIK_ROOT/build/win64"; w32="$ZARVIK_ROOT/build/win32"
busy64="$w64/tools/busy.exe"; busy32="$w32/tools/busy.exe"
if [ -n "${built[win64]:-}" ] && [ -n "${built[win32]:-}" ]; then
  step32 "mixed: 32-bit tool, 64-bit and 32-bit helpers" build/mixed-tool32.log \
    bash tests/e2e/zarvik_e2e.sh mixed en "$w32/app/zarvik.exe" "$w32/tests/e2e/zarvik_probe.exe" "$busy64:$busy32"
  step32 "mixed: 64-bit tool, 32-bit helpers" build/mixed-tool64.log \
    bash tests/e2e/zarvik_e2e.sh mixed en "$w64/app/zarvik.exe" "$w64/tests/e2e/zarvik_probe.exe" "$busy32"
  step32 "mixed: 32-bit tool killed, its guardian frees both kinds" build/mixed-guardian.log \
    bash tests/guardian/guardian_e2e.sh "$w32/app/zarvik.exe" "$w32/tests/e2e/zarvik_probe.exe" "$busy64:$busy32" \
      "$w32/tests/guardian/zarvik_kill_watch.exe" 6 4
  step32 "mixed: a 32-bit start hands over to the 64-bit tool" build/mixed-handover64.log \
    bash tests/e2e/instance_e2e.sh hand-over "$w64/app/zarvik.exe" "$w64/tests/e2e/zarvik_probe.exe" "$busy64" \
      "$w32/app/zarvik.exe"
  step32 "mixed: a 64-bit start hands over to the 32-bit tool" build/mixed-handover32.log \
    bash tests/e2e/instance_e2e.sh hand-over "$w32/app/zarvik.exe" "$w32/tests/e2e/zarvik_probe.exe" "$busy64" \
      "$w64/app/zarvik.exe"
fi

# Inside build/ rather than /tmp, so that a compiler cache serves the clones.
release_work="$(mktemp -d "$ZARVIK_ROOT/build/release-test.XXXXXX")"
step "fresh clone: run.sh" build/fresh-clone.log tests/release/fresh_clone_run.sh "$release_work" \
  "$w64/tests/e2e/zarvik_probe.exe"
step "package twice" build/package-twice.log tests/release/package_twice.sh "$release_work"
for target in win64 win32; do
  zips=("$release_work"/clone/dist/zarvik-*-"$target".zip)
  bits="$w64"; [ "$target" = win32 ] && bits="$w32"
  if [ -n "${built[$target]:-}" ] && [ -f "${zips[0]}" ]; then
    # The 32-bit tool from its zip holds 64-bit programs too.
    helpers="$bits/tools/busy.exe"; [ "$target" = win32 ] && helpers="$busy64:$busy32"
    run=step; [ "$target" = win32 ] && run=step32
    $run "unpacked $target zip" "build/unpacked-$target.log" tests/release/unpacked_zip.sh "${zips[0]}" \
      "$bits/tests/e2e/zarvik_probe.exe" "$helpers" "$bits/tests/guardian/zarvik_kill_watch.exe"
  else
    failed=$((failed + 1)); failures+=("unpacked $target zip: no $target build or no zip")
  fi
done

for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "suite time: $(( (SECONDS - suite_start) / 60 )) min $(( (SECONDS - suite_start) % 60 )) s"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
