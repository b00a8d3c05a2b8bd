#!/usr/bin/env bash
# Builds the packages a Windows user downloads: both targets in release mode
# (the product only, each from a clean build directory of its own), then
# dist/zarvik-<version>-win64.zip and dist/zarvik-<version>-win32.zip, each
# holding zarvik.exe, zarvik-guard.exe, README.txt and LICENSE.txt, and
# dist/SHA256SUMS. dist/ is made afresh. Two runs from one commit give the
# same bytes: the executables carry no time stamps, paths or symbols, and the
# archives fixed names, order, dates and attributes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZARVIK_ROOT"
zarvik_install
mkdir -p build

declare -A toolchain=([win64]=mingw-w64-x86_64 [win32]=mingw-w64-i686)
for target in win64 win32; do
  dir="build/package-$target"
  log="build/package-$target.log"
  echo "== build $target (release)"
  rm -rf "$dir"
  if ! { cmake -S . -B "$dir" -G Ninja --toolchain "cmake/${toolchain[$target]}.cmake" \
           -DCMAKE_BUILD_TYPE=Release -DZARVIK_TESTS=OFF &&
         cmake --build "$dir" --target zarvik zarvik_guard; } >"$log" 2>&1; then
    grep -E 'error|Error' "$log" | head -20; echo "build failed: $log"; exit 1
  fi
done

version="$(cat build/package-win64/zarvik-version.txt)"
rm -rf dist
mkdir dist
for target in win64 win32; do
  app="build/package-$target/app"
  zip="dist/zarvik-$version-$target.zip"
  python3 - "$zip" "$app/zarvik.exe" "$app/zarvik-guard.exe" "build/package-$target/README.txt" LICENSE <<'PY'
import sys, zipfile
out, tool, guard, readme, licence = sys.argv[1:]

def text(path):
    # Windows line ends, so that any Notepad shows the lines.
    with open(path, "rb") as f:
        return f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")

def binary(path):
    with open(path, "rb") as f:
        return f.read()

entries = [("zarvik.exe", binary(tool)), ("zarvik-guard.exe", binary(guard)),
           ("README.txt", text(readme)), ("LICENSE.txt", text(licence))]
with zipfile.ZipFile(out, "w") as z:
    for name, data in entries:
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.create_system = 0  # MS-DOS attributes, whatever this machine is
        info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data, compresslevel=9)
PY
  echo "$zip"
done
(cd dist && sha256sum "zarvik-$version-win64.zip" "zarvik-$version-win32.zip" >SHA256SUMS && cat SHA256SUMS)
