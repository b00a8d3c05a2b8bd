#!/usr/bin/env bash
# One tool per user session, and the command line, on the real zarvik.exe
# under Wine and Xvfb: a second start brings the running window to the
# front and ends; options at start and handed over to a running tool; bad
# options get one message box and exit code 2; a start during the closing
# grace waits for the old tool to end.
# usage: instance_e2e.sh SCENARIO ZARVIK_EXE PROBE_EXE BUSY_EXE [SECOND_EXE]
#   SCENARIO: two-starts | options | hand-over | bad-option | closing-grace | name-zh
#   SECOND_EXE: the zarvik.exe that later starts run (default ZARVIK_EXE);
#   the other build's, for a hand-over between a 32-bit and a 64-bit tool.
set -uo pipefail
scenario="$1"; zarvik_exe="$2"; probe_exe="$3"; busy_exe="$4"; second_exe="${5:-$2}"
e2e_locale=en
# A Chinese name through the command line, under code page 936.
[ "$scenario" = name-zh ] && e2e_locale=zh
e2e_title="instance $scenario"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_setup

# A start that hands over and ends: started, waited for (r as wait_exit
# sets it, timed from the start). One that failed with no output at all is
# Wine's start failure: started once more, and said so.
hand_over() {  # var args...
  local var="$1" t0 try
  shift
  for try in 1 2; do
    t0="$(now_ms)"
    start_args "$var" "$@"
    wait_exit "${!var}" "$t0" 30
    [ "$try" = 1 ] && [ "${r%% *}" != 0 ] && [ "${r%% *}" != running ] && printed_nothing "${!var}" || return 0
    echo "Wine's start of '$*' ended with ${r%% *} and no output: started once more"
  done
}
# A start with a bad option: started, and waited for until its message box
# is up (box holds its texts). A start that ended with no output before any
# box is Wine's start failure: started once more, and said so.
start_box() {  # var args...
  local var="$1" try
  shift
  for try in 1 2; do
    box=""
    start_args "$var" "$@"
    wait_on="${!var}" wait_for 30 msgbox_shown && return 0
    gone "${!var}" && [ "$try" = 1 ] && printed_nothing "${!var}" || return 1
    echo "Wine's start of '$*' ended with $(exit_code "${!var}") and no output before its box: started once more"
  done
}
tools() { probe pids zarvik.exe | wc -l; }
ini_id() { stat -c '%i %y' "$ini" 2>/dev/null || echo none; }
close_tool() {
  window_xy
  click_control close
  wait_exit "$tool_pid" "$(now_ms)" 30
  [ "${r%% *}" = 0 ] && pass "tool ended after its close (${r#* } ms)" || fail "tool did not end: $r"
}
expect_field() {  # name value state what
  if [ "$(field "$1" "$3")" = "$2" ]; then pass "$4"; else fail "$4: $1 is '$(field "$1" "$3")'"; fi
}

case "$scenario" in
  two-starts)
    write_ini 20 "$busy_name" "$v_false"
    start_tool || exit 1
    first="$(field pid "$(state)")"
    window_xy
    click_control minimise
    # The minimise may take a moment to show, and one probe may come back
    # empty while it does.
    wait_for 30 field_is iconic 1
    expect_field iconic 1 "$(state)" "first window minimised"
    before="$(ini_id)"
    hand_over second
    if [ "${r%% *}" = 0 ] && [ "${r#* }" -lt 4000 ]; then pass "second start ended with 0 after ${r#* } ms"
    else fail "second start: $r"; fi
    # Brought back and to the front.
    shown_in_front() { s="$(state)"; [ "$(field iconic "$s")$(field visible "$s")$(field foreground "$s")" = 011 ]; }
    wait_for 30 shown_in_front
    s="$(state)"
    expect_field pid "$first" "$s" "the window is still the first tool's"
    expect_field windows 1 "$s" "one tool window"
    expect_field iconic 0 "$s" "first window restored from minimised"
    expect_field visible 1 "$s" "first window shown"
    expect_field foreground 1 "$s" "first window in the foreground"
    [ "$(tools)" = 1 ] && pass "one zarvik.exe process" || fail "$(tools) zarvik.exe processes"
    [ "$(ini_id)" = "$before" ] && pass "second start left the settings file alone" || fail "settings file rewritten"
    # Once more without minimising: still one tool, nothing written.
    hand_over third
    [ "${r%% *}" = 0 ] && pass "third start ended with 0" || fail "third start: $r"
    [ "$(tools)" = 1 ] && [ "$(ini_id)" = "$before" ] && pass "still one tool, file untouched" || fail "third start left $(tools) tools"
    # /minimized handed over minimises the running window instead.
    hand_over fourth -minimized
    [ "${r%% *}" = 0 ] && pass "/minimized start ended with 0" || fail "/minimized start: $r"
    wait_for 30 field_is iconic 1
    expect_field iconic 1 "$(state)" "/minimized handed over minimises the running window"
    probe restore
    wait_for 30 field_is iconic 0 || fail "the window was not restored"
    close_tool
    expect_ini "$section"$'\r\n'"$k_strength=20"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_false"$'\r\n' \
      "one write at the end"
    ;;

  options)
    write_ini 5 "" "$v_false"
    start_busy 1 60
    start_tool tool_shown "" /NAME "$busy_name" -strength 80 /trim ON || fail "the window did not appear"
    s="$(state)"
    expect_field label "${t_strength}80%" "$s" "label follows /strength 80"
    expect_field slider 80 "$s" "slider at 80"
    expect_field combo "$busy_name" "$s" "combo holds the /name"
    expect_field check 1 "$s" "/trim on checks the box"
    expect_ini "$section"$'\r\n'"$k_strength=5"$'\r\n'"$k_name="$'\r\n'"$k_trim=$v_true"$'\r\n' \
      "/trim on written at once, as a click is"
    wait_rows 1 30 >/dev/null && pass "busy process listed" || fail "busy process not listed"
    wait_held "${busy_pids[0]}" 30 || fail "the helper was never held"
    # 80 % suspended leaves it runnable about 0.2 of the time, whatever else
    # loads the machine (its share of a core also depends on that load).
    read -r c v _ <<<"$(zarvik_cpu_usage 3 "${busy_pids[0]}")"
    if between "$v" 0.1 0.4; then pass "throttled at strength 80: runnable $v of the time ($c of a core)"
    else fail "runnable $v of the time at strength 80 ($c of a core)"; fi
    close_tool
    expect_ini "$section"$'\r\n'"$k_strength=80"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_true"$'\r\n' \
      "options written at exit"
    # /minimized starts the window minimised.
    # Never shown restored on its way to minimised.
    shown_restored=""
    came_minimised() {
      read_state
      [ "$(field visible "$s")$(field iconic "$s")" = 10 ] && shown_restored=1
      [ "$(field window "$s")" != none ] && [ "$(field iconic "$s")" = 1 ]
    }
    start_tool came_minimised "" /minimized
    expect_field iconic 1 "$s" "/minimized starts minimised"
    [ -z "$shown_restored" ] && pass "never shown restored first" || fail "/minimized showed the window restored first"
    expect_field label "${t_strength}80%" "$s" "settings loaded as saved"
    probe restore
    wait_for 30 field_is iconic 0 || fail "the window was not restored"
    close_tool
    ;;

  hand-over)
    write_ini 20 "$busy_name" "$v_false"
    start_busy 1 60
    start_tool || exit 1
    wait_rows 1 30 >/dev/null && pass "busy process listed" || fail "busy process not listed"
    wait_held "${busy_pids[0]}" 30 || fail "the helper was never held"
    # Runnable about 0.8 of the time; a worker made late by a loaded machine
    # gives a little more, never less.
    read -r c v _ <<<"$(zarvik_cpu_usage 2 "${busy_pids[0]}")"
    if between "$v" 0.7 1.05; then pass "strength 20: runnable $v of the time ($c of a core)"
    else fail "runnable $v of the time at strength 20 ($c of a core)"; fi
    hand_over second /strength 90
    [ "${r%% *}" = 0 ] && pass "hand-over ended with 0 after ${r#* } ms" || fail "hand-over start: $r"
    s="$(state)"
    expect_field label "${t_strength}90%" "$s" "label follows at once"
    expect_field slider 90 "$s" "slider follows at once"
    [ "$(tools)" = 1 ] && pass "one zarvik.exe process" || fail "$(tools) zarvik.exe processes"
    # The next cycle (one second) runs at 90: runnable about 0.1 of the time. A held
    # stretch of 500 ms cannot come at 20 (200 ms of each second).
    wait_held "${busy_pids[0]}" 30 500 || fail "never held for 500 ms after /strength 90"
    read -r c v _ <<<"$(zarvik_cpu_usage 3 "${busy_pids[0]}")"
    if between "$v" 0.02 0.25; then pass "throttle follows to 90: runnable $v of the time ($c of a core)"
    else fail "runnable $v of the time after /strength 90 ($c of a core)"; fi
    # Records a start did not make are refused and change nothing. The
    # probe sends them as a start would, as zarvik.exe (a copy of itself
    # under that name) naming its own PID, or under its own name.
    mkdir -p "$work/sender"
    cp "$probe_exe" "$work/sender/zarvik.exe"
    as_start() { ask "$work/sender/zarvik.exe" "$@"; }
    hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
    word() { printf '%02x%02x%02x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( ($1 >> 16) & 255 )) $(( $1 >> 24 )); }
    arg() { printf '%02x000000%s' "${#1}" "$(hex "$1")"; }
    rec150="02000000@pid@02000000$(arg /strength)$(arg 150)"
    rec30="02000000@pid@02000000$(arg /strength)$(arg 30)"
    r="$(as_start send 0x5A4B4831 "$rec150")"
    [ "$r" = "reply=0" ] && pass "strength 150 refused" || fail "strength 150: $r"
    r="$(as_start send 0x12345678 "$rec30")"
    [ "$r" = "reply=0" ] && pass "foreign dwData refused" || fail "foreign dwData: $r"
    r="$(as_start send 0x5A4B4831 "${rec30}00")"
    [ "$r" = "reply=0" ] && pass "trailing byte refused" || fail "trailing byte: $r"
    r="$(as_start send 0x5A4B4831 "02000000@pid@02000000$(arg /name)$(arg $'a\nb.exe')")"
    [ "$r" = "reply=0" ] && pass "name with a line break refused" || fail "name with a line break: $r"
    # A sender that is no start of the tool: another program, the tool
    # itself, a process that has ended, and a record of the earlier layout,
    # which names no sender.
    r="$(probe send 0x5A4B4831 "$rec30")"
    [ "$r" = "reply=0" ] && pass "a program of another name refused" || fail "probe as sender: $r"
    s="$(state)"
    r="$(as_start send 0x5A4B4831 "${rec30/@pid@/$(word "$(field pid "$s")")}")"
    [ "$r" = "reply=0" ] && pass "a record naming the tool itself refused" || fail "tool as sender: $r"
    busy_win="$(sed -n 's/^row=[^\t]*\t//p' <<<"$s" | head -1)"
    r="$(as_start send 0x5A4B4831 "${rec30/@pid@/$(word "$busy_win")}")"
    [ "$r" = "reply=0" ] && pass "a record naming a busy helper refused" || fail "helper as sender: $r"
    r="$(as_start send 0x5A4B4831 "${rec30/@pid@/$(word 4000000)}")"
    [ "$r" = "reply=0" ] && pass "a record naming no running process refused" || fail "no process as sender: $r"
    r="$(as_start send 0x5A4B4831 "0100000002000000$(arg /strength)$(arg 30)")"
    [ "$r" = "reply=0" ] && pass "the earlier layout refused" || fail "earlier layout: $r"
    expect_field slider 90 "$(state)" "refused records changed nothing"
    # The same record, from a start of the tool naming itself, is taken.
    r="$(as_start send 0x5A4B4831 "$rec30")"
    [ "$r" = "reply=1" ] && expect_field slider 30 "$(state)" "a well-formed record is taken" || fail "record: $r"
    hand_over second /strength 90 /trim on /name "$busy_name"
    [ "${r%% *}" = 0 ] || fail "second hand-over: $r"
    s="$(state)"
    expect_field check 1 "$s" "/trim on clicks the box"
    expect_ini "$section"$'\r\n'"$k_strength=20"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_true"$'\r\n' \
      "handed-over /trim written at once"
    close_tool
    expect_ini "$section"$'\r\n'"$k_strength=90"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_true"$'\r\n' \
      "handed-over values written at exit"
    ;;

  bad-option)
    # Nothing running: a message box, exit 2, no file, no guardian, no window.
    rm -f "$ini"
    for bad in "/strength 150|/strength|1 to 99" "/bogus|/bogus|/minimized" "/rule x.exe 0|/rule|1 to 99, or off"; do
      IFS='|' read -r args option allowed <<<"$bad"
      t0="$(now_ms)"
      # shellcheck disable=SC2086
      start_box pid $args
      text="$(grep '^text=' <<<"$box" | tr '\n' ' ')"
      if [[ "$text" == *"$option"* && "$text" == *"$allowed"* ]]; then pass "message box for '$args' names $option"
      else fail "message box for '$args': ${box:-none}"; fi
      xdotool search --name '^Zarvik$' >/dev/null 2>&1 && pass "xdotool finds the box" || fail "xdotool finds no box"
      [ "$(field window "$(state)")" = none ] && pass "no tool window beside the box" || fail "a window came up"
      [ -z "$(probe pids zarvik-guard.exe)" ] && pass "no guardian started" || fail "a guardian started"
      probe msgbox ok >/dev/null
      wait_exit "$pid" "$t0" 30
      [ "${r%% *}" = 2 ] && pass "'$args' ends with 2" || { fail "'$args': $r"; cat "${err_of[$pid]}"; }
      [ ! -e "$ini" ] && pass "no settings file made" || fail "settings file made by '$args'"
    done
    # A running tool is left alone.
    write_ini 20 "$busy_name" "$v_false"
    start_tool || exit 1
    before="$(ini_id)"
    start_box pid /strength 5 -BOGUS
    probe msgbox ok | grep -q '^text=.*-BOGUS' && pass "box names -BOGUS" || fail "no box naming -BOGUS"
    wait_exit "$pid" "$(now_ms)" 30
    [ "${r%% *}" = 2 ] && pass "ends with 2 beside a running tool" || fail "beside a running tool: $r"
    s="$(state)"
    expect_field slider 20 "$s" "the running tool's strength unchanged"
    expect_field windows 1 "$s" "one tool window"
    [ "$(ini_id)" = "$before" ] && pass "settings file untouched" || fail "settings file rewritten"
    close_tool
    ;;

  closing-grace)
    write_ini 20 "$busy_name" "$v_false"
    start_tool || exit 1
    first="$tool_pid"
    window_xy
    control_at close
    t0="$(now_ms)"
    click_at "$at_x" "$at_y"
    # Started once the old window is hidden (or gone): the old tool ends
    # within moments of its close, answering "closing" meanwhile; the new
    # one waits for it, whichever it meets.
    old_window_away() { local s; s="$(state)"; [ "$(field visible "$s")" = 0 ] || [ "$(field window "$s")" = none ]; }
    wait_for 30 old_window_away || fail "the old window stayed"
    shown=""
    # The new start is the tool from here on.
    new_shown() { field_is visible 1; }
    start_tool new_shown "" /strength 30 && shown="$(( $(now_ms) - t0 ))"
    if ! gone "$first"; then fail "new window while the old tool still runs"; fi
    if [ -n "$shown" ]; then pass "new window ${shown} ms after the old one's close"
    else fail "new window after '${shown}' ms"; fi
    s="$(state)"
    expect_field label "${t_strength}30%" "$s" "new tool loaded the old one's settings, then /strength 30"
    expect_field windows 1 "$s" "one tool window"
    close_tool
    expect_ini "$section"$'\r\n'"$k_strength=30"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_false"$'\r\n' \
      "new tool's values written at its exit"
    ;;

  name-zh)
    write_ini 20 "" "$v_false"
    start_tool tool_shown "" /strength 40 || fail "the window did not appear"
    expect_field label "${t_strength}40%" "$(state)" "label follows /strength 40"
    # Started from inside Windows, as a script there would.
    hexarg() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
    launch() { probe launch "$(winepath -w "$zarvik_exe" 2>/dev/null | tr -d '\r')" "$@"; }
    r="$(launch "$(hexarg /name)" "$(hexarg 记事本.exe)")"
    [ "$r" = exit=0 ] && pass "hand-over of a Chinese name ended with 0" || fail "hand-over: $r"
    expect_field combo "记事本.exe" "$(state)" "Chinese /name shown as given"
    r="$(launch "$(hexarg -NAME)" "$(hexarg 画图.exe)")"
    [ "$r" = exit=0 ] || fail "second hand-over: $r"
    expect_field combo "画图.exe" "$(state)" "a second Chinese name replaces it"
    close_tool
    # GBK bytes of 画图.exe in the file, as a name typed in the window is.
    expect_ini "$section"$'\r\n'"$k_strength=40"$'\r\n'"$k_name="$'\xBB\xAD\xCD\xBC'".exe"$'\r\n'"$k_trim=$v_false"$'\r\n' \
      "Chinese name written in GBK"
    # Under a Chinese UI language the bad option's box is in Chinese.
    launch "$(hexarg /trim)" "$(hexarg yes)" >"$work/launched" &
    launcher=$!
    wait_for 30 msgbox_shown
    box="$(probe msgbox ok)"
    grep -q '^text=.*on 或 off' <<<"$box" && grep -q '^text=.*用法' <<<"$box" && pass "the box speaks Chinese" ||
      fail "box: $(tr '\n' ' ' <<<"$box")"
    wait "$launcher"
    [ "$(cat "$work/launched")" = exit=2 ] && pass "bad option ends with 2" || fail "bad option: $(cat "$work/launched")"
    ;;

  *) echo "unknown scenario $scenario"; exit 2 ;;
esac
finish
