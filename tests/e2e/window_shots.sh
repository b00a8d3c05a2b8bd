#!/usr/bin/env bash
# Takes the README's screenshots of the window: the tool watching three busy
# helper processes, once under code page 1252 and once under 936.
# usage: window_shots.sh ZARVIK_EXE BUSY_EXE OUT_DIR
set -uo pipefail
zarvik_exe="$1"; busy_exe="$2"; out="$3"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
zarvik_wine_env
own_xvfb=""
if [ -z "${DISPLAY:-}" ]; then zarvik_start_xvfb; own_xvfb="$ZARVIK_XVFB_PID"; fi
"$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; [ -n "$own_xvfb" ] && kill "$own_xvfb"; rm -rf "$work"' EXIT

ini="$("$WINELOADER" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')\\ROVarurizurconfig.ini"
ini="$("$WINELOADER" winepath -u "$ini" 2>/dev/null)"
cp "$busy_exe" "$work/notepad.exe"

for locale in en:en_US.UTF-8 zh:zh_CN.UTF-8; do
  name="${locale%%:*}"; lc="${locale#*:}"
  printf '[\xBB\xF9\xB1\xBE\xC9\xE8\xD6\xC3]\r\n\xD3\xC5\xBB\xAF\xC7\xBF\xB6\xC8=40\r\n\xBD\xF8\xB3\xCC\xC3\xFB\xB3\xC6=notepad.exe\r\n\xC4\xDA\xB4\xE6\xD3\xC5\xBB\xAF=\xD5\xE6\r\n' >"$ini"
  for _ in 1 2 3; do (LC_ALL="$lc" exec "$WINELOADER" "$work/notepad.exe" 30 >/dev/null 2>&1) & pids+=($!); done
  (LC_ALL="$lc" exec "$WINELOADER" "$zarvik_exe" >/dev/null 2>&1) & tool=$!; pids+=($tool)
  sleep 5
  w="$(xdotool search --classname zarvik | while read -r id; do
    [ "$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')" = 343x475 ] && echo "$id"; done | head -1)"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  import -window root -crop "343x475+$X+$Y" +repage "$out/window-$name.png"
  echo "$out/window-$name.png"
  kill -9 "$tool" "${pids[@]}" 2>/dev/null
  sleep 1
done
