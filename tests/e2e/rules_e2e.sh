#!/usr/bin/env bash
# Rules on the real zarvik.exe under Wine and Xvfb: several programs held at
# once, each at its own strength; letting go the moment nothing names a
# process; names matched as Windows matches file names; processes that are
# never held; rules kept in the settings file and handed over.
# usage: rules_e2e.sh SCENARIO ZARVIK_EXE PROBE_EXE BUSY_EXE [GAP_EXE]
#   SCENARIO: rules | full-path | never-held | picker | cycle
#   GAP_EXE: the helper that records its longest stops (cycle)
set -uo pipefail
scenario="$1"; zarvik_exe="$2"; probe_exe="$3"; busy_exe="$4"; gap_exe="${5:-}"
e2e_locale=en
e2e_title="rules $scenario"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_setup

# A busy helper under a name of its own (and a folder of its own): its
# Linux PID in the variable named $1.
start_named() {  # var name lifetime-seconds [folder]
  local dir="$work/${4:-$2}"
  mkdir -p "$dir"
  cp "$busy_exe" "$dir/$2"
  start_bg "$1" "" "$dir/$2" "$3"
  disown "${!1}"
}
# A later start that hands its options over and ends: r is its exit code.
hand_over() {  # args...
  local p
  start_bg p "" "$zarvik_exe" "$@"
  wait_for 30 gone "$p"
  r="$(exit_code "$p")"
}
# The share of time each PID was runnable over the given seconds: what the
# throttle decides, whatever else loads the machine.
runnable() { runnable_shares "$@"; }
# The rules' list line of rule n (from 1), as the probe reads it.
rule_line() { grep "^ruleline=#$1"$'\t' <<<"$(state)"; }
# A click on the check box of rule n's row.
click_rule_box() {
  local at; at="$(sed -n "s/^rulebox=$(( $1 - 1 ))\t//p" <<<"$(state)")"
  [ -n "$at" ] || { fail "no check box for rule $1"; return 1; }
  xdotool mousemove "${at%,*}" "${at#*,}" click 1
}
# Every rule cell of the rows, "pid cell" per line.
rule_cells() { sed -n 's/^rule=//p' <<<"$(state)" | tr '\t' ' '; }

n=$$
case "$scenario" in
  rules)
    # Three programs: the first rule (today's three keys) names the first in
    # capitals; two more rules come from the command line, one without its
    # extension, one with a wildcard.
    start_named pa "zka_$n.exe" 120
    start_named pb "zkb_$n.exe" 120
    start_named pc "zkc_$n.exe" 120
    write_ini 30 "ZKA_$n.EXE" "$v_false"
    start_tool tool_shown "" /rule "zkb_$n" 60 /rule "zkc_*.exe" 90 || { fail "the window did not appear"; finish; }
    wait_rows 3 30 >/dev/null && pass "three rows for three rules" || fail "rows: $(field rows "$(state)")"
    s="$(state)"
    [ "$(field rulelines "$s")" = 3 ] && pass "the rules' list shows three rules" || fail "rules list: $(grep '^ruleline' <<<"$s")"
    cells="$(rule_cells | awk '{print $2, $3}' | sort | tr '\n' ' ')"
    [ "$cells" = "#1 30% #2 60% #3 90% " ] && pass "each row shows its rule: $cells" || fail "rule cells: $cells"
    wait_all_held 30 "$pa" "$pb" "$pc" || fail "not every helper was held"
    mapfile -t got < <(runnable 4 "$pa" "$pb" "$pc")
    # The share each may run: 70, 40 and 10 % (a loaded machine makes a
    # worker late, giving a little more, never less).
    between "${got[0]}" 0.62 0.85 && pass "GAME.EXE-style rule at 30: runnable ${got[0]}" || fail "rule 1 at 30: ${got[0]}"
    between "${got[1]}" 0.32 0.55 && pass "rule without .exe at 60: runnable ${got[1]}" || fail "rule 2 at 60: ${got[1]}"
    between "${got[2]}" 0.03 0.22 && pass "wildcard rule at 90: runnable ${got[2]}" || fail "rule 3 at 90: ${got[2]}"

    # Rule 2 switched off by its check box: its helper runs within 600 ms,
    # the other two stay held.
    wait_held "$pb" 30 100 || fail "rule 2's helper was not in a held part"
    t0="$(now_us)"
    click_rule_box 2
    took="$(runs_after 5 "$t0" "$pb")"
    if [ "$took" -ge 0 ] && [ "$took" -le 600000 ]; then pass "rule 2 off: its helper ran after $(( took / 1000 )) ms"
    else fail "rule 2 off: its helper ran after ${took} us"; fi
    wait_for 5 eval '[[ "$(rule_line 2)" == *$'"'"'\toff'"'"'* ]]' && pass "rule 2 shows off" || fail "rule 2: $(rule_line 2)"
    wait_rows 2 5 >/dev/null && pass "its row went" || fail "rows: $(field rows "$(state)")"
    wait_held "$pa" 10 && wait_held "$pc" 10 && pass "the other two stay held" || fail "another helper was let go"
    read -r v <<<"$(runnable 2 "$pb")"
    between "$v" 0.9 1.05 && pass "rule 2's helper runs free ($v)" || fail "rule 2's helper: $v"

    # Kept across a restart: the three keys as before, the other rules in
    # their own section.
    close_tool
    grep -aq "^$k_name=ZKA_$n.EXE"$'\r'"\$" "$ini" && grep -aq "^$k_strength=30"$'\r'"\$" "$ini" \
      && pass "the first rule in today's keys" || fail "first rule not written back: $(od -c "$ini" | head)"
    grep -aq "^2=60,0,1000,zkb_$n"$'\r'"\$" "$ini" && grep -aq "^3=90,1,1000,zkc_\*.exe"$'\r'"\$" "$ini" \
      && pass "further rules in their own section" || fail "rules section: $(tr -d '\r' <"$ini" | tail -5)"
    start_tool || { fail "no window at the restart"; finish; }
    wait_rows 2 30 >/dev/null && pass "after a restart: two rows (rule 2 still off)" || fail "rows after restart: $(field rows "$(state)")"
    wait_held "$pc" 30 500 && pass "rule 3 holds again at 90 after the restart" || fail "rule 3 not held after restart"

    # /rule handed over: rule 3 off (removed); then the name box cleared:
    # every helper runs within 600 ms.
    wait_held "$pc" 30 100 || true
    t0="$(now_us)"
    hand_over /rule "zkc_*.exe" off
    [ "$r" = 0 ] && pass "/rule off handed over" || fail "hand-over: $r"
    took="$(runs_after 5 "$t0" "$pc")"
    [ "$took" -ge 0 ] && pass "rule 3 removed: its helper ran after $(( took / 1000 )) ms (the start included)" \
      || fail "rule 3's helper still held"
    wait_for 10 eval '[ "$(field rulelines "$(state)")" = 2 ]' && pass "two rules left" || fail "rules: $(grep '^ruleline' <<<"$(state)")"
    # Rule 1 chosen (a click on its row, past its check box; the check box
    # of rule 2 chose rule 2), then the name box, as a user would.
    at="$(sed -n 's/^rulebox=0\t//p' <<<"$(state)")"
    xdotool mousemove $(( ${at%,*} + 80 )) "${at#*,}" click 1
    wait_for 5 eval '[[ "$(rule_line 1)" == *chosen* ]]' || fail "rule 1 not chosen: $(rule_line 1)"
    window_xy
    click_control combo
    wait_for 30 field_is foreground 1 || fail "the click did not bring the window to the front"
    wait_held "$pa" 30 100 || fail "rule 1's helper not held before the clearing"
    t0="$(now_us)"
    xdotool key ctrl+a BackSpace
    took="$(runs_after 5 "$t0" "$pa")"
    if [ "$took" -ge 0 ] && [ "$took" -le 600000 ]; then pass "name box cleared: its helper ran after $(( took / 1000 )) ms"
    else fail "name box cleared: its helper ran after ${took} us"; fi
    wait_rows 0 5 >/dev/null && pass "no rows left" || { fail "rows: $(field rows "$(state)")"; state | grep -v '^item='; }
    close_tool
    ;;

  full-path)
    # Two helpers of one name in two folders: a rule naming one by its full
    # path holds that one only.
    start_named p1 "zkp_$n.exe" 90 one
    start_named p2 "zkp_$n.exe" 90 two
    # Wine's Z: drive is the Linux root.
    target="$work/one/zkp_$n.exe"
    target="Z:${target//\//\\}"
    start_tool tool_shown "" /name "$target" /strength 80 || { fail "the window did not appear"; finish; }
    wait_rows 1 30 >/dev/null && pass "one row for the full path" || fail "rows: $(field rows "$(state)")"
    wait_held "$p1" 30 200 && pass "the helper in the named folder is held" || fail "the named helper was never held"
    mapfile -t got < <(runnable 3 "$p1" "$p2")
    between "${got[0]}" 0.1 0.35 && pass "named one runnable ${got[0]}" || fail "named one: ${got[0]}"
    between "${got[1]}" 0.9 1.05 && pass "the other folder's runs free (${got[1]})" || fail "the other one: ${got[1]}"
    close_tool
    ;;

  never-held)
    # A busy helper named explorer.exe at 99 runs free and its row says why,
    # while a helper of an ordinary name beside it is held.
    start_named pe "explorer.exe" 90 shell
    start_named po "zko_$n.exe" 90
    write_ini 99 explorer.exe "$v_false"
    start_tool tool_shown "" /rule "zko_$n.exe" 99 || { fail "the window did not appear"; finish; }
    wait_held "$po" 30 300 && pass "the ordinary helper is held" || fail "the ordinary helper was never held"
    s="$(state)"
    grep -q $'^cpu=[0-9]*\tnot throttled$' <<<"$s" && pass "explorer.exe's row says not throttled" \
      || fail "rows: $(grep '^cpu=' <<<"$s")"
    mapfile -t got < <(runnable 3 "$pe" "$po")
    between "${got[0]}" 0.9 1.05 && pass "explorer.exe runs free (${got[0]})" || fail "explorer.exe: ${got[0]}"
    between "${got[1]}" 0.0 0.12 && pass "the ordinary helper at 99: ${got[1]}" || fail "ordinary helper: ${got[1]}"
    close_tool
    ;;

  picker)
    # A rule added from the picker in three actions: drop the names down,
    # choose the first item, choose the program.
    start_named pq "zkq_$n.exe" 90
    write_ini 40 "zknone_$n.exe" "$v_false"
    start_tool || { fail "the window did not appear"; finish; }
    window_xy
    # One: the drop button.
    click_control combo -9
    dropped_with() { s="$(state)"; [ "$(field dropped "$s")" = 1 ] && grep -q "^item=$1\$" <<<"$s"; }
    wait_for 30 dropped_with "zkq_$n.exe" || fail "the names did not drop down"
    [ "$(sed -n 's/^item=//p' <<<"$s" | head -1)" = "+ New rule" ] && pass "the first item adds a rule" \
      || fail "first item: $(sed -n 's/^item=//p' <<<"$s" | head -1)"
    item_click() {  # index
      local d; d="$(field droplist "$(state)")"
      IFS=, read -r dx dy dh <<<"$d"
      xdotool mousemove $(( dx + 40 )) $(( dy + 2 + $1 * dh + dh / 2 )) click 1
    }
    # Two: the new rule; the names drop down again at once.
    item_click 0
    wait_for 30 dropped_with "zkq_$n.exe" && pass "the names dropped down again for the new rule" || { fail "no second drop-down"; state | grep -v '^item=' ; }
    # Three: the program.
    index="$(sed -n 's/^item=//p' <<<"$s" | grep -n -x "zkq_$n.exe" | cut -d: -f1)"
    item_click $(( index - 1 ))
    wait_for 30 eval '[ "$(field rulelines "$(state)")" = 2 ]' && pass "two rules after three actions" \
      || fail "rules: $(grep '^ruleline' <<<"$(state)")"
    wait_held "$pq" 30 200 && pass "the picked program is held" || fail "the picked program was never held"
    [[ "$(rule_line 2)" == *"zkq_$n.exe"$'\t'"40%"* ]] && pass "rule 2: $(rule_line 2 | tr '\t' ' ')" || fail "rule 2: $(rule_line 2)"
    close_tool
    ;;
  cycle)
    # Two clock-reading helpers, each its own rule at 50: one at the second
    # cycle, one handed 100 ms. Each keeps its own cycle: the longest stop
    # about 500 ms against at most 65 ms, and each stopped about half the time.
    mkdir -p "$work/gap"
    cp "$gap_exe" "$work/gap/zkg_$n.exe"
    cp "$gap_exe" "$work/gap/zkh_$n.exe"
    start_bg pg "" "$work/gap/zkg_$n.exe" 90 "g$n"; disown "$pg"
    start_bg ph "" "$work/gap/zkh_$n.exe" 90 "h$n"; disown "$ph"
    write_ini 50 "zkg_$n.exe" "$v_false"
    start_tool tool_shown "" /rule "zkh_$n.exe" 50 || { fail "the window did not appear"; finish; }
    wait_all_held 30 "$pg" "$ph" || fail "the helpers were never held"
    gaps() { probe gaps "$1" "$2"; }
    g="$(gaps "g$n" 3)"
    between "$(field longest_ms "$g")" 400 700 && pass "at 1000 ms the longest stop is $(field longest_ms "$g") ms" \
      || fail "at 1000 ms: $g"
    hand_over /rule "zkg_$n.exe" 50 /cycle 100
    [ "$r" = 0 ] && pass "/cycle 100 handed over" || fail "hand-over: $r"
    # Within a second the short cycle holds; then three seconds of it.
    sleep 1  # the second the issue allows the change, not a wait for a condition
    g="$(gaps "g$n" 3)"; h="$(gaps "h$n" 3)"
    # Quiet, the longest stop is about 51 ms (the benchmark holds it to
    # 55); in the suite on two cores the two clock-reading helpers, the
    # wineserver and the probe share them, and one stop of a three-second
    # window came to 85 ms on the 32-bit build. What this checks is that
    # the cycle is the short one: far below the 500 ms stops of a second.
    between "$(field longest_ms "$g")" 1 150 && pass "at 100 ms the longest stop is $(field longest_ms "$g") ms" \
      || fail "at 100 ms: $g"
    between "$(field stopped "$g")" 0.44 0.56 && pass "stopped $(field stopped "$g") of the time at 100 ms" \
      || fail "share stopped at 100 ms: $g"
    between "$(field longest_ms "$h")" 400 700 && pass "the other rule keeps its second: $(field longest_ms "$h") ms" \
      || fail "the 1000 ms rule: $h"
    [[ "$(rule_line 1)" == *"50% · 100 ms"* ]] && pass "the rules' list shows the cycle" || fail "rule 1: $(rule_line 1)"
    close_tool
    grep -aq "^2=50,1,1000,zkh_$n.exe"$'\r'"\$" "$ini" && grep -aq "^1=50,1,100,"$'\r'"\$" "$ini" \
      && pass "each rule's cycle saved" || fail "rules section: $(tr -d '\r' <"$ini" | tail -4)"
    ;;
  *) echo "unknown scenario $scenario"; exit 2 ;;
esac
finish
