#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# native under ASan/UBSan, linux32 (-m32, ASan/UBSan) through qemu-i386, win64
# under Wine (own prefix, persistent wineserver, Xvfb display), win32 built
# only; then run.sh from a fresh clone and the release packages.
# Last line: "N passed, N failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"

zarvik_install

passed=0
failed=0
failures=()

# Adds the counts of a CTest log to the totals.
tally_ctest() {
  local log="$1" name="$2" line total bad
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
  local preset="$1"
  echo "== build $preset"
  if ! cmake --preset "$preset" >"build/$preset.configure.log" 2>&1; then
    cat "build/$preset.configure.log"; failed=$((failed + 1)); failures+=("$preset: configure"); return 1
  fi
  if ! cmake --build --preset "$preset" -j "$(nproc)" >"build/$preset.build.log" 2>&1; then
    grep -E 'error|Error' "build/$preset.build.log" | head -40
    failed=$((failed + 1)); failures+=("$preset: build"); return 1
  fi
  passed=$((passed + 1))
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
cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${ZARVIK_XVFB_PID:-}" ]; then kill "$ZARVIK_XVFB_PID" 2>/dev/null || true; fi
  if [ -n "$release_work" ]; then rm -rf "$release_work"; fi
}
trap cleanup EXIT

if [ -n "${built[win64]:-}" ]; then
  echo "== test win64 (Wine)"
  zarvik_wine_prefix
  zarvik_start_xvfb
  zarvik_start_wineserver
  # Timing tests measure CPU shares: run Wine tests one at a time.
  ctest --test-dir build/win64 --output-on-failure 2>&1 | tee build/win64.test.log
  tally_ctest build/win64.test.log win64
fi

# As a newcomer and a Windows user meet it: run.sh in a fresh clone of HEAD,
# the release zips built twice, the win64 zip unpacked into a fresh prefix.
step() {  # name log command...
  local name="$1" log="$2" t0=$SECONDS
  shift 2
  echo "== $name"
  if "$@" 2>&1 | tee "$log"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
  echo "($name: $((SECONDS - t0)) s)"
}
# Inside build/ rather than /tmp, so that a compiler cache serves the clones.
release_work="$(mktemp -d "$ZARVIK_ROOT/build/release-test.XXXXXX")"
step "fresh clone: run.sh" build/fresh-clone.log tests/release/fresh_clone_run.sh "$release_work"
step "package twice" build/package-twice.log tests/release/package_twice.sh "$release_work"
zips=("$release_work"/clone/dist/zarvik-*-win64.zip)
if [ -n "${built[win64]:-}" ] && [ -f "${zips[0]}" ]; then
  step "unpacked zip" build/unpacked-zip.log tests/release/unpacked_zip.sh "${zips[0]}" \
    build/win64/tests/e2e/zarvik_probe.exe build/win64/tools/busy.exe build/win64/tests/guardian/zarvik_kill_watch.exe
else
  failed=$((failed + 1)); failures+=("unpacked zip: no win64 build or no zip")
fi

for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
