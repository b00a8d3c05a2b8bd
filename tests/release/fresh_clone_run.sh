#!/usr/bin/env bash
# A newcomer's first run: clone HEAD into a temporary folder and run
# ./scripts/run.sh there with no display, as the README says. Passes when the
# script prints the path of a screenshot that shows the main window (found by
# its class on the Xvfb display, and by its title-bar and list colours in the
# picture), and when Ctrl+C (SIGINT to the script's process group, as a
# terminal sends it) then closes the tool through its own close sequence (the
# settings file appears) and leaves no Wine process of the clone's prefix, no
# Xvfb and no X socket behind. Then --exit-after-screenshot must end the same
# way by itself, and the default run must end the same way when the window's
# close button is clicked.
# usage: fresh_clone_run.sh WORKDIR PROBE_EXE   (clones into WORKDIR/clone,
#   kept for the next steps; PROBE_EXE, the suite's own 64-bit probe, finds
#   the close button)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"
e2e_title="fresh clone run"
work="$1"
probe_exe="$2"
clone="$work/clone"
prefix="$clone/build/run-prefix"

# Linux PIDs whose environment names the clone's prefix or whose command line
# names the clone (the tool, its guardian, Wine's services, the wineserver).
leftovers() {
  local d
  for d in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qx "WINEPREFIX=$prefix" ||
       tr '\0' ' ' 2>/dev/null <"$d/cmdline" | grep -qF "$clone"; then
      echo "${d#/proc/} $(tr '\0' ' ' 2>/dev/null <"$d/cmdline")"
    fi
  done
}

run_pid=""
run_gone() { ! kill -0 "$run_pid" 2>/dev/null; }
# Whatever happens, nothing of this test stays running.
end_leftovers() {
  [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null && wait_for 60 run_gone
  local p
  for p in $(leftovers | cut -d' ' -f1); do kill -9 "$p" 2>/dev/null; done
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
}
trap end_leftovers EXIT

rm -rf "$clone"
git clone -q "$ZARVIK_ROOT" "$clone" || { echo "git clone failed"; exit 1; }
head="$(git -C "$ZARVIK_ROOT" rev-parse HEAD)"
[ "$(git -C "$clone" rev-parse HEAD)" = "$head" ] && pass "cloned HEAD ${head:0:12}" || fail "the clone is not at HEAD"
[ ! -e "$clone/build" ] && pass "the clone has no build/" || fail "the clone already has build/"

# Starts run.sh as a terminal would: its own process group, SIGINT not ignored
# (job control on; a background job of a script would otherwise ignore it).
# A shell cannot trap a signal that was ignored when it started, and this
# suite may itself run as a background job: SIGINT is set back to its default
# before run.sh starts, as a terminal has it.
start_run() {
  set -m
  (cd "$clone" && exec env -u DISPLAY python3 -c \
    'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
    ./scripts/run.sh "$@") >"${run_out:-$work/run.log}" 2>&1 &
  run_pid=$!
  set +m
}
# A line of run.log matches $1.
logged() { grep -qE "$1" "$work/run.log"; }
logged_or_ended() { logged "$1" || run_gone; }
# Waits for a line of run.log matching $1, at most $2 seconds.
wait_line() {
  wait_for "$2" logged_or_ended "$1"
  logged "$1"
}
wait_run_end() {  # seconds; sets run_status
  wait_for "$1" run_gone || return 1
  wait "$run_pid"; run_status=$?; run_pid=""
}
# The screenshot printed by run.sh shows the window; the window is mapped on
# the Xvfb display run.sh started.
check_window() {
  local shot window geometry blue green
  read_display
  [ -n "$display" ] && [ -n "$xvfb_pid" ] && pass "run.sh started Xvfb on $display" || fail "no Xvfb of run.sh"
  shot="$(sed -n 's/^screenshot: //p' "$work/run.log")"
  [ -f "$shot" ] && pass "screenshot at $shot" || { fail "no screenshot file ($shot)"; return; }
    window="$(DISPLAY="$display" xdotool search --onlyvisible --classname zarvik 2>/dev/null | head -1)"
  if [ -n "$window" ]; then
    geometry="$(DISPLAY="$display" xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')"
    pass "the window is mapped ($geometry)"
  else
    fail "no visible window of class zarvik on $display"
  fi
  # Title bar 0x00C06000 and list 0x0080A080 (COLORREF): #0060C0 and #80A080.
  blue="$(zarvik_colour_count "$shot" '#0060C0')"; green="$(zarvik_colour_count "$shot" '#80A080')"
  if [ "$blue" -ge 5000 ] && [ "$green" -ge 50000 ]; then pass "the screenshot shows the window ($blue title-bar, $green list pixels)"
  else fail "the screenshot does not show the window ($blue title-bar, $green list pixels)"; fi
}
# The display and Xvfb PID that run.sh reported.
read_display() {
  local line
  line="$(grep -m1 '^no display: started Xvfb on ' "$work/run.log")"
  display="$(sed -n 's/.* on \(:[0-9]*\) .*/\1/p' <<<"$line")"
  xvfb_pid="$(sed -n 's/.*(PID \([0-9]*\))$/\1/p' <<<"$line")"
}
nothing_left() { [ -z "$(leftovers)" ]; }
check_nothing_left() {
  local left
  wait_for 30 nothing_left
  left="$(leftovers)"
  [ -z "$left" ] && pass "no process of the clone's prefix left" || fail "left running: $left"
  [ -n "${xvfb_pid:-}" ] && ! kill -0 "$xvfb_pid" 2>/dev/null && pass "Xvfb ended" || fail "Xvfb still running"
  local n="${display#:}"
  # Another X server on the machine may have taken the freed display number.
  local owner
  owner="$(tr -dc 0-9 2>/dev/null <"/tmp/.X$n-lock")"
  if [ ! -e "/tmp/.X11-unix/X$n" ] || { [ -n "$owner" ] && [ "$owner" != "$xvfb_pid" ] && kill -0 "$owner" 2>/dev/null; }; then
    pass "no X socket of ours left"
  else
    fail "X socket /tmp/.X11-unix/X$n left"
  fi
}
ini="$prefix/drive_c/users/$(id -un)/AppData/Roaming/Zarvik/ROVarurizurconfig.ini"

# 1. The default: runs until Ctrl+C.
t0="$(date +%s)"
start_run
if wait_line '^screenshot: ' 900; then
  pass "screenshot printed after $(( $(date +%s) - t0 )) s (build included)"
  check_window
  # run.sh has said it waits for the close, and waits.
  wait_line '^close the window to end' 60 && ! run_gone && pass "still running after the screenshot" ||
    fail "run.sh ended by itself"
  [ ! -e "$ini" ] && pass "no settings file before the close" || fail "a settings file before the close"
  t1="$(date +%s%3N)"
  kill -INT -- "-$run_pid"
  if wait_run_end 60; then
    pass "run.sh ended $(( $(date +%s%3N) - t1 )) ms after SIGINT (status $run_status)"
  else
    fail "run.sh still running 60 s after SIGINT"
  fi
  [ -f "$ini" ] && pass "the close sequence ran (settings file written)" || fail "no settings file: the tool was not closed by its close sequence"
  check_nothing_left
else
  fail "no screenshot line"; tail -30 "$work/run.log"
fi

# 2. --exit-after-screenshot ends by itself, the same way.
rm -f "$ini"
xvfb_pid=""
start_run --exit-after-screenshot
if wait_run_end 180; then
  [ "$run_status" -eq 0 ] && pass "--exit-after-screenshot ended by itself" || fail "--exit-after-screenshot: status $run_status"
  read_display
  shot="$(sed -n 's/^screenshot: //p' "$work/run.log")"
  [ -f "$shot" ] && pass "screenshot printed: $shot" || fail "no screenshot"
  [ -f "$ini" ] && pass "the close sequence ran" || fail "no settings file after --exit-after-screenshot"
  left="$(leftovers)"
  [ -z "$left" ] && pass "no process of the clone's prefix left" || fail "left running: $left"
  [ -n "$xvfb_pid" ] && ! kill -0 "$xvfb_pid" 2>/dev/null && pass "Xvfb ended" || fail "Xvfb $display still running"
else
  fail "--exit-after-screenshot did not end within 180 s"; tail -30 "$work/run.log"
fi

# 3. The default again, ended by the window's close button this time.
rm -f "$ini"
start_run
if wait_line '^screenshot: ' 180; then
  read_display
  window="$(DISPLAY="$display" xdotool search --onlyvisible --classname zarvik 2>/dev/null | head -1)"
  position="$(DISPLAY="$display" xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/^ *Position: \([0-9]*,[0-9]*\).*/\1/p')"
  if [ -n "$position" ]; then
    read -r _ close_x close_y close_w close_h <<<"$(DISPLAY="$display" WINEPREFIX="$prefix" \
      WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all wine_locale=en_US.UTF-8 probe controls |
      sed -n 's/^control=close //p')"
    DISPLAY="$display" xdotool mousemove "$(( ${position%,*} + close_x + close_w / 2 ))" \
      "$(( ${position#*,} + close_y + close_h / 2 ))" click 1
    if wait_run_end 30; then
      [ "$run_status" -eq 0 ] && pass "closing the window ended run.sh" || fail "run.sh ended with status $run_status after the close button"
    else
      fail "run.sh still running 30 s after the close button"
    fi
    [ -f "$ini" ] && pass "the close sequence ran" || fail "no settings file after the close button"
    check_nothing_left
  else
    fail "no window to close"
  fi
else
  fail "no screenshot line (third run)"; tail -30 "$work/run.log"
fi

# 4. Its output a pipe whose reader the same Ctrl+C ends (`run.sh | tee log`
# in a terminal): the clean-up still runs whole.
rm -f "$ini" "$work/run.log" "$work/out"
mkfifo "$work/out"
cat "$work/out" >"$work/run.log" &
reader_pid=$!
run_out="$work/out" start_run
if wait_line '^close the window to end' 180; then
  read_display
  kill "$reader_pid" 2>/dev/null; wait "$reader_pid" 2>/dev/null
  kill -INT -- "-$run_pid"
  if wait_run_end 60; then
    [ "$run_status" -eq 130 ] && pass "Ctrl+C with its reader gone: run.sh ended with 130" ||
      fail "run.sh ended with status $run_status once its reader was gone"
  else
    fail "run.sh still running 60 s after SIGINT (reader gone)"
  fi
  [ -f "$ini" ] && pass "the close sequence ran (reader gone)" || fail "no settings file: the tool was not closed (reader gone)"
  check_nothing_left
else
  kill "$reader_pid" 2>/dev/null
  fail "no waiting line (fourth run)"; tail -30 "$work/run.log"
fi

finish
