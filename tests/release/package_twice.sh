#!/usr/bin/env bash
# Two runs of scripts/package.sh from one commit, in two clones of HEAD at
# different paths, must give byte-identical zips and sums. Also checks what
# the zips hold: the four files in a fixed order with fixed dates, the CMake
# project's version in the zip names, the readme and the version resource,
# the right machine type, no time stamp and no build path in the executables.
# usage: package_twice.sh WORKDIR   (packages in WORKDIR/clone, cloned when
#                                    missing, and in WORKDIR/clone2)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"
e2e_title="package twice"
work="$1"

version="$(sed -n 's/^project(zarvik VERSION \([0-9.]*\).*/\1/p' "$ZARVIK_ROOT/CMakeLists.txt")"
[ -n "$version" ] || { echo "no project version in CMakeLists.txt"; exit 1; }
head="$(git -C "$ZARVIK_ROOT" rev-parse HEAD)"
if [ "$(git -C "$work/clone" rev-parse HEAD 2>/dev/null)" != "$head" ]; then
  rm -rf "$work/clone"
  git clone -q "$ZARVIK_ROOT" "$work/clone" || exit 1
fi
rm -rf "$work/clone2"
git clone -q "$ZARVIK_ROOT" "$work/clone2" || exit 1

# Compiled both times: a cached object would hide a build path or a time
# that one compilation leaves in the bytes.
for c in clone clone2; do
  t0="$(date +%s)"
  if (cd "$work/$c" && CCACHE_DISABLE=1 ./scripts/package.sh) >"$work/package-$c.log" 2>&1; then
    pass "package.sh in $c took $(( $(date +%s) - t0 )) s"
  else
    fail "package.sh in $c failed"; tail -20 "$work/package-$c.log"
  fi
done

a="$work/clone/dist"; b="$work/clone2/dist"
expected="SHA256SUMS zarvik-$version-win32.zip zarvik-$version-win64.zip"
[ "$(ls "$a" | tr '\n' ' ')" = "$expected " ] && pass "dist/ holds $expected" || fail "dist/ holds $(ls "$a" | tr '\n' ' ')"
(cd "$a" && sha256sum -c --quiet SHA256SUMS) && pass "SHA256SUMS matches the zips" || fail "SHA256SUMS does not match"
for f in zarvik-$version-win64.zip zarvik-$version-win32.zip SHA256SUMS; do
  if cmp -s "$a/$f" "$b/$f"; then pass "$f identical: $(sha256sum <"$a/$f" | cut -c1-64)"
  else fail "$f differs between the two runs"; fi
done

python3 - "$a" "$version" "$work" <<'PY' || failures=$((failures + 1))
import struct, sys, zipfile
dist, version, work = sys.argv[1:]
bad = 0
def check(ok, what):
    global bad
    print(("ok: " if ok else "FAIL: ") + what)
    bad += not ok

for target, machine in (("win64", 0x8664), ("win32", 0x14C)):
    with zipfile.ZipFile(f"{dist}/zarvik-{version}-{target}.zip") as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        check(names == ["zarvik.exe", "zarvik-guard.exe", "README.txt", "LICENSE.txt"], f"{target}: entries {names}")
        check(len({i.date_time for i in infos}) == 1, f"{target}: one fixed date {infos[0].date_time}")
        readme = z.read("README.txt").decode("utf-8")
        for text in (f"Zarvik {version}", "%APPDATA%\\Zarvik\\ROVarurizurconfig.ini", "zarvik-guard.exe", "Windows 7"):
            check(text in readme, f"{target}: the readme names {text!r}")
        check("\r\n" in readme and "\n" not in readme.replace("\r\n", ""), f"{target}: readme with Windows line ends")
        check(z.read("LICENSE.txt").startswith(b"MIT License"), f"{target}: the licence")
        for exe in ("zarvik.exe", "zarvik-guard.exe"):
            data = z.read(exe)
            pe = struct.unpack_from("<I", data, 0x3C)[0]
            check(data[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", data, pe + 4)[0] == machine,
                  f"{target}/{exe}: machine {machine:#x}")
            check(struct.unpack_from("<I", data, pe + 8)[0] == 0, f"{target}/{exe}: no time stamp")
            check(work.encode() not in data and b"/clone" not in data, f"{target}/{exe}: no build path")
            wanted = "FileVersion\0".encode("utf-16-le")
            at = data.find(wanted)
            shown = data[at + len(wanted): at + len(wanted) + 64].decode("utf-16-le", "replace").lstrip("\0").split("\0")[0] if at >= 0 else None
            check(shown == f"{version}.0", f"{target}/{exe}: version resource FileVersion {shown}")
sys.exit(1 if bad else 0)
PY

finish
