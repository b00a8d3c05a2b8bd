# Shared by the end-to-end scripts: Wine in the test's code page, the
# processes a script starts (all ended on exit), Xvfb when there is no
# display, pass/fail checks, the probe, the settings file with its GBK names,
# busy helpers and their processor shares.
# Sourcing only defines. e2e_setup starts what the tests need; a script
# calls it once it has set e2e_locale (en | zh), e2e_title (for the
# verdict), probe_exe, busy_exe and, for start_tool, zarvik_exe. pass, fail
# and finish need nothing but e2e_title.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Ends the script with its verdict.
finish() {
  if [ "$failures" -eq 0 ]; then echo "PASSED $e2e_title"; exit 0; fi
  echo "FAILED $e2e_title: $failures check(s)"; exit 1
}
now_ms() { zarvik_now_ms; }
now_us() { zarvik_now_us; }

# Every wait depends on a process: wait_on's (set for one call, as in
# wait_on=PID wait_for ...), else the tool's. Once that process has ended
# with the condition still unmet, the wait fails at once and says how it
# ended, rather than waiting out its limit.
wait_for() {  # limit-seconds command...
  local limit="$1" _on="${wait_on-${tool_pid:-}}" _ended=""
  shift
  if [ -z "$_on" ] || ! zarvik_alive "$_on"; then zarvik_wait_for "$limit" "$@"; return; fi
  zarvik_wait_for "$limit" _met_or_ended "$@" || return 1
  [ -z "$_ended" ] && return 0
  told_end "$_on"
  return 1
}
# Once the process has ended, the condition is looked at once more: it may
# have come true with that end.
_met_or_ended() {
  "$@" && return 0
  zarvik_alive "$_on" && return 1
  "$@" && return 0
  _ended=1
}
gone() { ! zarvik_alive "$1"; }

# What each process this shell started left: standard output and error
# files in the work directory, and its exit code once it has ended.
declare -A out_of=() err_of=() code_of=() told=()
# Exit code of an ended child of this shell ("unknown" from a subshell).
exit_code() {  # pid
  if [ -z "${code_of[$1]:-}" ]; then
    wait "$1" 2>/dev/null
    local c=$?
    [ "$c" = 127 ] && { echo unknown; return; }
    code_of[$1]="$c"
  fi
  echo "${code_of[$1]}"
}
# Says once how a process ended: its exit code and its standard error.
told_end() {  # pid
  [ -n "${told[$1]:-}" ] && return 0
  told[$1]=1
  {
    echo "process $1 ended with exit code $(exit_code "$1") while waited for; its standard error (${err_of[$1]:-not kept}):"
    [ -n "${err_of[$1]:-}" ] && sed 's/^/  | /' "${err_of[$1]}"
  } >&2
  return 0
}
# Whether an ended start printed nothing at all: Wine's start failure when
# no window or box of it was seen either.
printed_nothing() {  # pid
  [ ! -s "${out_of[$1]:-/dev/null}" ] && [ ! -s "${err_of[$1]:-/dev/null}" ]
}
# Starts a program under Wine in the background, in the given directory or
# here; its PID in $1's name, its output kept in the work directory, the
# process ended on exit.
starts=0
start_bg() {  # var dir|"" exe args...
  local _var="$1" _dir="$2" _p
  shift 2
  starts=$((starts + 1))
  if [ -n "$_dir" ]; then
    (cd "$_dir" && wine_bg "$@") >"$work/start$starts.out" 2>"$work/start$starts.err" &
  else
    wine_bg "$@" >"$work/start$starts.out" 2>"$work/start$starts.err" &
  fi
  _p=$!
  zarvik_track "$_p"
  out_of[$_p]="$work/start$starts.out"; err_of[$_p]="$work/start$starts.err"
  printf -v "$_var" '%s' "$_p"
}

# A start with arguments, in the background, from SECOND_EXE where a script
# sets it (a later start of the other build), else ZARVIK_EXE; tool_pid is
# always ZARVIK_EXE. Its PID in $1's name.
start_args() {  # var args...
  local var="$1" exe="${second_exe:-$zarvik_exe}"; shift
  [ "$var" = tool_pid ] && exe="$zarvik_exe"
  start_bg "$var" "" "$exe" "$@"
}
# Waits for a background start to end; sets r to "code ms", or "running ms"
# past the limit. Not in a subshell: only this shell can wait for it.
wait_exit() {  # pid t0 limit_seconds
  if wait_for "$3" gone "$1"; then
    r="$(exit_code "$1") $(( $(now_ms) - $2 ))"
  else
    r="running $(( $(now_ms) - $2 ))"
  fi
}

# Through env: the shell itself would warn, on the program's standard
# error, that it lacks the locale.
wine() { env LC_ALL="$wine_locale" "$(zarvik_loader_for "$1")" "$@"; }
# For background starts: the Wine process takes the subshell's PID.
wine_bg() { exec env LC_ALL="$wine_locale" "$(zarvik_loader_for "$1")" "$@"; }

work=""

# Xvfb runs no window manager: Wine would wait up to 2 s for one on every
# hide of a managed window. Unmanaged windows behave as without a manager,
# minus the wait.
reg_managed() {  # N | Y
  if ! "$WINELOADER" reg query 'HKCU\Software\Wine\X11 Driver' /v Managed 2>/dev/null | grep -q "REG_SZ *$1"; then
    "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$1" /f >/dev/null 2>&1
  fi
}

# GBK bytes of the settings' names and switch values.
section=$'[\xBB\xF9\xB1\xBE\xC9\xE8\xD6\xC3]'
k_strength=$'\xD3\xC5\xBB\xAF\xC7\xBF\xB6\xC8'
k_name=$'\xBD\xF8\xB3\xCC\xC3\xFB\xB3\xC6'
k_trim=$'\xC4\xDA\xB4\xE6\xD3\xC5\xBB\xAF'
v_true=$'\xD5\xE6'
v_false=$'\xBC\xD9'

# Wine in the test's code page and the texts of its UI language, the
# display, the registry, the settings path and the busy helpers' copies.
e2e_setup() {
  zarvik_wine_env
  # Wine takes the ANSI code page from LC_ALL (1252 or 936); set only for
  # Wine, since the shell itself may lack these locales.
  case "${e2e_locale:-en}" in
    en) wine_locale=en_US.UTF-8 ;;
    zh) wine_locale=zh_CN.UTF-8 ;;
    *) echo "unknown locale ${e2e_locale}"; exit 2 ;;
  esac
  # The window's texts: Wine gives the UI language of the locale (0x0409
  # for en_US, 0x0804 for zh_CN), so English under en and Chinese under zh.
  case "${e2e_locale:-en}" in
    en) t_strength="Strength:"; t_title="Zarvik process limiter"; t_paused=" (paused)"; t_trim="Trim memory" ;;
    zh) t_strength="优化强度:"; t_title="Zarvik进程优化工具"; t_paused="（已暂停）"; t_trim="内存优化" ;;
  esac

  # On exit, after every process started here: a script's own steps
  # (e2e_extra_cleanup), the work directory, the display started here.
  if [ -z "${DISPLAY:-}" ]; then
    zarvik_start_xvfb || exit 1
    zarvik_end_on_exit "$ZARVIK_XVFB_PID"
  fi
  work="$(mktemp -d)"
  zarvik_on_exit 'rm -rf "$work"'
  zarvik_on_exit 'if declare -F e2e_extra_cleanup >/dev/null; then e2e_extra_cleanup; fi'
  reg_managed N

  ini="$(probe ini-path)"
  [ -n "$ini" ] || { echo "no settings path"; exit 1; }
  mkdir -p "$(dirname "$ini")"
  # An earlier version's file in the temporary folder would be taken up by
  # a start that finds none in application data: no scenario leaves one for
  # the next (the one that tests the move makes its own).
  rm -f "$WINEPREFIX/drive_c/users/$(id -un)/Temp/ROVarurizurconfig.ini"

  # A busy program under a name of this test's own, so that no other test's
  # processes are watched. busy_exe may list builds of it separated by ':'
  # (64-bit and 32-bit): each is copied under the same name into a folder
  # of its own, and start_busy takes them in turn, so one name covers both.
  busy_name="zke2e_$$.exe"
  IFS=: read -r -a busy_exes <<<"$busy_exe"
  busy_paths=()
  local i
  for ((i = 0; i < ${#busy_exes[@]}; i++)); do
    mkdir -p "$work/busy$i"
    cp "${busy_exes[$i]}" "$work/busy$i/$busy_name"
    busy_paths+=("$work/busy$i/$busy_name")
  done
  cp "${busy_exes[0]}" "$work/$busy_name"
}

# The probe ends every answer with a line of its own: an answer without it
# comes from a start of Wine's that ran nothing, and the probe is asked
# again (once, and said on standard error). Printed without that line.
probe_end=probe-end
ask() {  # exe args...
  local a
  a="$(wine "$@" 2>/dev/null | tr -d '\r')"
  if [ -z "$a" ]; then
    echo "the probe printed nothing (Wine's start failed): asked again" >&2
    a="$(wine "$@" 2>/dev/null | tr -d '\r')"
  fi
  [ -n "$a" ] && grep -vx "$probe_end" <<<"$a"
  return 0
}
probe() { ask "$probe_exe" "$@"; }
state() { probe state; }
field() { sed -n "s/^$1=//p" <<<"$2" | head -1; }
# A field of the state read afresh has that value.
field_is() { [ "$(field "$1" "$(state)")" = "$2" ]; }
# Waits until the list holds n rows; prints the milliseconds it took, or -1
# (and fails) past the limit.
wait_rows() {  # n limit_seconds
  local t0; t0="$(now_ms)"
  if wait_for "$2" field_is rows "$1"; then echo $(( $(now_ms) - t0 )); return 0; fi
  echo -1
  return 1
}

busy_pids=()
start_busy() {  # count lifetime-seconds
  local i p
  for ((i = 0; i < $1; i++)); do
    start_bg p "" "${busy_paths[$(( ${#busy_pids[@]} % ${#busy_paths[@]} ))]}" "$2"
    busy_pids+=("$p"); disown "$p"
  done
}

pe_kind() { zarvik_pe_kind "$1"; }

# Share of one core each PID used over the given seconds, one per line.
shares() { zarvik_cpu_usage "$@" | cut -d' ' -f1; }
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

tool_pid=""
# The tool's X window, once the X server has it mapped.
tool_window() { xdotool search --onlyvisible --classname zarvik 2>/dev/null | head -1; }
# The state read afresh into s; notes that a tool window was seen.
read_state() { s="$(state)"; [ "$(field window "$s")" = none ] || window_seen=1; }
# Shown to Windows and mapped by the X server: Wine maps a shown window
# asynchronously, and a click before the map goes to whatever lies below.
tool_shown() { read_state; [ "$(field visible "$s")" = 1 ] && [ -n "$(tool_window)" ]; }
# Starts the tool (zarvik_exe, in dir when given, with args) and waits
# until the check passes (default: its window shown). A tool that ends
# first fails at once with its exit code and standard error, but a start
# that ended with no output before any window of it was seen is Wine's
# start failure: started once more, and said so.
start_tool() {  # [check [dir [args...]]]
  local check="${1:-tool_shown}" dir="${2:-}" try
  shift $(( $# < 2 ? $# : 2 ))
  for try in 1 2; do
    window_seen=""
    start_bg tool_pid "$dir" "$zarvik_exe" "$@"
    wait_for 60 "$check" && return 0
    if ! gone "$tool_pid"; then echo "the tool runs, but '$check' did not come true within 60 s"; return 1; fi
    if [ "$try" = 1 ] && [ -z "$window_seen" ] && printed_nothing "$tool_pid"; then
      echo "Wine's start of the tool ended at once with no output (exit code $(exit_code "$tool_pid")): started once more"
      continue
    fi
    echo "the tool ended before '$check' came true"
    return 1
  done
}
# Waits for the tool's process to end; prints the milliseconds from $1, or
# -1 past the limit.
wait_tool_end() {  # t0_ms [limit_seconds]
  if wait_for "${2:-30}" gone "$tool_pid"; then echo $(( $(now_ms) - $1 )); else echo -1; fi
}
# The close button clicked; passes once the tool has ended (r: the
# milliseconds it took, timed from the click).
close_tool() {
  local t0
  window_xy
  control_at close
  t0="$(now_ms)"
  click_at "$at_x" "$at_y"
  r="$(wait_tool_end "$t0" 30)"
  [ "$r" -ge 0 ] && pass "tool closed after $r ms" || fail "the tool did not end"
}
# The tool's message box is up; box holds its texts.
msgbox_shown() { box="$(probe msgbox)"; [ "$(field msgbox "$box")" != none ]; }

# The kill_watch helper (kill_watch_exe), for scripts that kill the tool.
kw() { wine "$kill_watch_exe" "$@" 2>/dev/null | tr -d '\r'; }
# No guardian of this prefix runs.
no_guardian_left() { zarvik_no_guardian; }
# Guardians, each on duty: it holds the tool's handle and the ledger, and
# the stand-in parent of its start is gone.
guardian_on_duty() {
  local list; list="$(kw guardians)"
  [ -n "$list" ] && ! grep -qv ' on-duty$' <<<"$list"
}
# SIGKILL to the tool's Wine process, the given seconds after kill_watch is
# ready to observe the given Windows PIDs; prints what kill_watch saw.
sigkill_observed() {
  local delay="$1" watcher note=""; shift
  # Straight to the file: through a pipe the line would wait in its buffer.
  # A file of an earlier call must not answer for this one (the background
  # start empties it only later).
  rm -f "$work/observe"
  wine "$kill_watch_exe" observe "$@" >"$work/observe" 2>/dev/null &
  watcher=$!
  # Its first line: "ready", or why it cannot observe.
  wait_on="$watcher" wait_for 30 test -s "$work/observe"
  if grep -q ready "$work/observe"; then sleep "$delay"; fi  # the moment of the kill, chosen by the caller
  gone "$tool_pid" && note="the tool's Wine process had ended before the kill"
  kill -9 "$tool_pid"
  wait "$watcher"
  tr -d '\r' <"$work/observe"
  [ -z "$note" ] || echo "$note"
}
prefix_pids() { zarvik_prefix_pids "$@"; }

# Window origin and size on the screen (the frame makes the client area the window).
_window_rect_read() { _rect="$(field rect "$(state)")"; [ -n "$_rect" ]; }
window_xy() {
  local r
  wait_for 30 _window_rect_read || echo "no window rectangle" >&2
  r="$_rect"
  win_x="${r%%,*}"; r="${r#*,}"; win_y="${r%%,*}"; r="${r#*,}"; win_w="${r%%,*}"; win_h="${r#*,}"
}
# The window's origin is at x,y.
window_at() { window_xy; [ "$win_x,$win_y" = "$1,$2" ]; }
click_at() { xdotool mousemove "$(( win_x + $1 ))" "$(( win_y + $2 ))" click "${3:-1}"; }
# A spot of a control, by its name in the window's layout
# (ui/main_window_layout.h), as the probe finds it at the window's DPI: at_x
# at_y from the window's corner, in screen pixels. At the control's centre,
# or at x y inside it: from its left and top, a negative one from its right
# or bottom edge; an empty one at the centre. The control's place is left
# in ctl_x ctl_y ctl_w ctl_h.
control_at() {  # name [x [y]]
  local id x="${2:-}" y="${3:-}"
  read -r id ctl_x ctl_y ctl_w ctl_h <<<"$(probe controls | sed -n "s/^control=$1 //p")"
  if [ -z "$ctl_h" ]; then echo "the probe finds no control '$1' in the window" >&2; return 1; fi
  [ -n "$x" ] || x=$(( ctl_w / 2 )); [ "$x" -ge 0 ] || x=$(( ctl_w + x ))
  [ -n "$y" ] || y=$(( ctl_h / 2 )); [ "$y" -ge 0 ] || y=$(( ctl_h + y ))
  at_x=$(( ctl_x + x )); at_y=$(( ctl_y + y ))
}
# A click on that spot of a control (window_xy first, as for click_at).
click_control() {  # name [x [y [button]]]
  control_at "$1" "${2:-}" "${3:-}" && click_at "$at_x" "$at_y" "${4:-1}"
}
# A click on the window's own face, where no control lies: below the
# strength label's centre, half way to the window's foot (window_xy first).
click_free() {  # [button]
  control_at strength || return 1
  click_at "$at_x" "$(( (ctl_y + ctl_h + ${_rect##*,}) / 2 ))" "${1:-1}"
}

write_ini() {  # strength name trim
  printf '%s\r\n%s=%s\r\n%s=%s\r\n%s=%s\r\n' "$section" "$k_strength" "$1" "$k_name" "$2" \
    "$k_trim" "$3" >"$ini"
}
# The settings file holds these bytes.
ini_holds() { cmp -s "$ini" <(printf '%s' "$1"); }
expect_ini() {  # expected bytes, what
  if ini_holds "$1"; then pass "$2"; else
    fail "$2: the settings file holds:"; od -c "$ini" | head -20
  fi
  # Each write replaces the file through a scratch file beside it.
  [ ! -e "$ini.tmp" ] || fail "$2: a scratch file was left beside the settings"
}

# Whether any thread of Linux PID $1 is runnable now (read with builtins
# only, so a poll costs microseconds).
is_runnable() {
  local f st
  for f in /proc/"$1"/task/*/stat; do
    read -r st <"$f" 2>/dev/null || continue
    st="${st##*) }"
    [ "${st:0:1}" = R ] && return 0
  done
  return 1
}
# No thread of $1 runnable for $2 us in a row (the stretch starts at
# held_since, moved on by every runnable look). An ended process has no
# threads, and is not held.
held_for() {  # pid us
  local t="${EPOCHREALTIME/./}"
  if is_runnable "$1" || [ ! -d "/proc/$1/task" ]; then held_since="$((10#$t))"; return 1; fi
  [ $(( 10#$t - held_since )) -ge "$2" ]
}
# Waits (up to limit seconds, looking without pause) until no thread of $1
# has been runnable for held_ms (30 by default): the process is in its
# suspended half, and one of at least that length.
wait_held() {  # pid limit_seconds [held_ms]
  held_since="$(now_us)"
  ZARVIK_POLL=0 wait_on="$1" wait_for "$2" held_for "$1" $(( ${3:-30} * 1000 ))
}
# Every PID of still_held is runnable now (each leaves the list once seen).
all_ran() {
  local p left=()
  for p in "${still_held[@]}"; do is_runnable "$p" || left+=("$p"); done
  still_held=("${left[@]}")
  [ "${#still_held[@]}" -eq 0 ]
}
# Microseconds from $2 (a now_us reading) until every PID after it is
# runnable; -1 past limit seconds.
runs_after() {  # limit_seconds t0_us pid...
  local limit="$1" t0="$2"
  shift 2
  still_held=("$@")
  if ZARVIK_POLL=0 wait_for "$limit" all_ran; then echo $(( $(now_us) - t0 )); return 0; fi
  echo -1
  return 1
}
# Runnable share of each PID over the given seconds (machine load aside).
runnable_shares() { zarvik_cpu_usage "$@" | cut -d' ' -f2; }
# Every PID given is in a suspended half (each waited for in turn): the
# throttle runs on all of them.
wait_all_held() {  # limit_seconds pid...
  local limit="$1" p; shift
  for p in "$@"; do wait_held "$p" "$limit" || return 1; done
}
