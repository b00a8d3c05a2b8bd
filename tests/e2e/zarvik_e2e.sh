#!/usr/bin/env bash
# End-to-end scenarios on the real zarvik.exe under Wine and Xvfb, driven
# with xdotool and read back with the probe program and /proc.
# usage: zarvik_e2e.sh SCENARIO LOCALE ZARVIK_EXE PROBE_EXE BUSY_EXE[:BUSY_EXE]
#   SCENARIO: first-start | throttle | mixed | close-menu | close-altf4 | close-timing | close-suspended | bad-ini
#             | pause | front | tray | tray-stalled
#             | big-ini
#             | links
#   LOCALE:   en (code page 1252) | zh (code page 936)
#   PROBE_EXE of the tool's own build (it lends the list view its own layout
#   of a list item); two BUSY_EXEs (64-bit and 32-bit) run under one name.
set -uo pipefail
scenario="$1"; locale="$2"; zarvik_exe="$3"; probe_exe="$4"; busy_exe="$5"
e2e_locale="$locale"
e2e_title="$scenario ($locale)"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_setup

# The tool's icon is in the notification area.
icon_there() { [ "$(probe tray exists)" = tray=1 ]; }

# The tool's X window, while it is mapped.
# The X window $1 is no longer mapped, or the tool has ended; sets hidden_at
# and ended_at (ms from t0) as each is first seen.
x_hidden() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
close_seen() {  # window t0
  local now=$(( $(now_ms) - $2 ))
  [ -z "$hidden_at" ] && x_hidden "$1" && hidden_at="$now"
  [ -z "$ended_at" ] && gone "$tool_pid" && ended_at="$now"
  [ -n "$hidden_at" ] && [ -n "$ended_at" ]
}

# Closing: the window disappears at once (long before the close's 2 s wait
# ends, watched on the X server), the program ends about 2 s later.
close_and_check() {  # how (button | menu | altf4)
  local how="$1" t0 w s
  window_xy
  w="$(tool_window)"
  control_at close
  t0="$(now_ms)"
  case "$how" in
    button) click_at "$at_x" "$at_y" ;;
    menu)
      # Focus the window, open its system menu with a right-click on a free
      # spot, and choose Close by its mnemonic.
      click_free
      wait_for 30 field_is foreground 1 || fail "the click did not bring the window to the front"
      click_free 3
      wait_for 30 field_is popup open || fail "no system menu after the right-click"
      t0="$(now_ms)"
      xdotool key c
      ;;
    altf4)
      click_control slider "" -1
      xdotool windowfocus --sync "$w" 2>/dev/null
      wait_for 30 field_is foreground 1 || fail "the window did not take the focus"
      t0="$(now_ms)"
      xdotool key --clearmodifiers alt+F4
      ;;
  esac
  hidden_at=""; ended_at=""
  ZARVIK_POLL=0.02 wait_for 30 close_seen "$w" "$t0"
  echo "closed ($how): hidden after ${hidden_at:-never} ms, ended after ${ended_at:-never} ms"
  s="$(state)"
  if [ -n "$hidden_at" ] && [ "$hidden_at" -le 1000 ] && { [ "$(field visible "$s")" = 0 ] || [ "$(field window "$s")" = none ]; }
  then pass "hidden at once ($how)"; else fail "not hidden at once after close ($how)"; fi
  # The close waits for the workers, which end within moments of the stop,
  # and never past its 2 s bound.
  if [ -n "$ended_at" ] && between "$ended_at" 0 2500; then pass "ended ${ended_at} ms after closing ($how)"
  else fail "ended after ${ended_at:-never} ms ($how)"; fi
}

# The list's CPU figures: as many as rows, each from 1 to max %, and their
# mean within 8 points of what Linux counted (lines whose first field is a
# share of one core).
check_cpu_figures() {  # count max linux-lines...
  local count="$1" max="$2" v mean_figure mean_linux figures
  shift 2
  mapfile -t figures < <(state | sed -n 's/^cpu=[^\t]*\t\(.*\)%$/\1/p')
  [ "${#figures[@]}" = "$count" ] && pass "$count CPU figures: ${figures[*]}" ||
    fail "CPU cells: $(state | grep '^cpu=' | tr '\n' ' ')"
  for v in "${figures[@]}"; do
    between "$v" 1 "$max" && pass "CPU figure $v%" || fail "CPU figure $v%"
  done
  mean_figure="$(printf '%s\n' "${figures[@]}" | awk '{ s += $1 } END { if (NR) printf "%.1f", s / NR }')"
  mean_linux="$(printf '%s\n' "$@" | awk '{ s += $1 } END { if (NR) printf "%.1f", 100 * s / NR }')"
  awk -v a="${mean_figure:-0}" -v b="${mean_linux:-0}" 'BEGIN { d = a - b; exit !(d <= 8 && d >= -8) }' &&
    pass "mean figure $mean_figure% beside Linux's $mean_linux%" || fail "mean figure $mean_figure%, Linux $mean_linux%"
}

# The icon's menu is open; m holds the probe's answer with its rectangle.
tray_menu_open() { m="$(probe tray open)"; [ "$(field menu "$m")" = open ]; }

# Every busy process still alive runs, none suspended: no thread of it has
# a suspend count, and it keeps taking processor time (a loaded machine may
# give it little, a suspended one gets none).
watched_pids=()
remember_watched() { mapfile -t watched_pids < <(sed -n 's/^row=[^\t]*\t//p' <<<"$(state)"); }
expect_busy_running() {
  local p shares_now i=0 line
  for line in $(probe suspended "${watched_pids[@]}" | tr ' ' ':'); do
    case "$line" in
      *:suspended) fail "process ${line%%:*} left suspended" ;;
      *:running) pass "process ${line%%:*} not suspended" ;;
    esac
  done
  mapfile -t shares_now < <(shares 1.5 "${busy_pids[@]}")
  for p in "${busy_pids[@]}"; do
    ! gone "$p" || { i=$((i + 1)); continue; }
    if between "${shares_now[$i]}" 0.05 5; then pass "busy $p runs (${shares_now[$i]} of a core)"
    else fail "busy $p uses ${shares_now[$i]} of a core after the end: suspended?"; fi
    i=$((i + 1))
  done
}

case "$scenario" in
  first-start)
    rm -f "$ini"
    start_tool || exit 1
    s="$(state)"
    [ "$(field label "$s")" = "${t_strength}5%" ] && pass "label ${t_strength}5%" || fail "label is '$(field label "$s")'"
    [ "$(field check "$s")" = 0 ] && pass "check box unchecked" || fail "check box checked"
    # The texts of the UI language: English under en, today's Chinese under zh.
    [ "$(field title "$s")" = "$t_title" ] && pass "title $t_title" || fail "title is '$(field title "$s")'"
    [ "$(field checktext "$s")" = "$t_trim" ] && pass "check box $t_trim" || fail "check box says '$(field checktext "$s")'"
    [ "$(field front "$s")" = 0 ] && pass "front option off" || fail "front option '$(field front "$s")'"
    # Added once the window is shown.
    wait_for 30 icon_there && pass "the icon is in the notification area" || fail "no notification icon"
    [ "$(field slider "$s")" = 5 ] && pass "slider at 5" || fail "slider at $(field slider "$s")"
    [ -z "$(field combo "$s")" ] && pass "combo box empty" || fail "combo box holds '$(field combo "$s")'"
    [ "$(field rows "$s")" = 0 ] && pass "list empty" || fail "list has rows"
    [ ! -e "$ini" ] && pass "no settings file before the first write" || fail "file made by reading"
    style="$(field style "$s")"
    [ $(( 0x$style & 0x00CF0000 )) -eq $(( 0x00CE0000 )) ] && pass "style $style" || fail "style $style"
    [ "$(field rect "$s" | cut -d, -f3,4)" = "343,475" ] && pass "size 343x475" || fail "rect $(field rect "$s")"
    window_xy
    # A press on the title label drags the window; each step of the drag is
    # waited for before the next.
    old_x="$win_x"; old_y="$win_y"
    control_at title
    xdotool mousemove $(( old_x + at_x )) $(( old_y + at_y )) mousedown 1
    xdotool mousemove $(( old_x + at_x + 30 )) $(( old_y + at_y + 20 ))
    wait_for 30 window_at $(( old_x + 30 )) $(( old_y + 20 )) || fail "the window did not follow the drag's first step"
    xdotool mousemove $(( old_x + at_x + 40 )) $(( old_y + at_y + 30 ))
    wait_for 30 window_at $(( old_x + 40 )) $(( old_y + 30 )) && pass "dragged by the title" \
      || fail "drag moved the window from $old_x,$old_y to $win_x,$win_y"
    xdotool mouseup 1
    # A click in the slider's channel right of the thumb moves it one page (10).
    click_control slider -31 13
    slider_moved() { s="$(state)"; [ "$(field slider "$s")" = 15 ] && [ "$(field label "$s")" = "${t_strength}15%" ]; }
    wait_for 30 slider_moved && pass "slider to 15, label follows" \
      || fail "slider $(field slider "$s"), label '$(field label "$s")'"
    click_control trim
    # The switch is written at once: the box checked and the file written.
    checked_and_written() { field_is check 1 && ini_holds "$section"$'\r\n'"$k_trim=$v_true"$'\r\n'; }
    wait_for 30 checked_and_written
    field_is check 1 && pass "click checks the box" || fail "click did not check the box"
    expect_ini "$section"$'\r\n'"$k_trim=$v_true"$'\r\n' "a click writes the switch at once"
    close_and_check button
    expect_ini "$section"$'\r\n'"$k_trim=$v_true"$'\r\n'"$k_strength=15"$'\r\n'"$k_name="$'\r\n' \
      "exit writes all three keys"
    ;;

  throttle)
    # Full-width digits: 70 is read as 70.
    write_ini $'\xA3\xB7\xA3\xB0' "$busy_name" "$v_false"
    start_busy 3 90
    start_tool || exit 1
    took="$(wait_rows 3 30)"
    s="$(state)"
    if [ "$took" -ge 0 ]; then pass "three rows after ${took} ms"; else fail "rows: $(field rows "$s")"; fi
    [ "$(field label "$s")" = "${t_strength}70%" ] && pass "label ${t_strength}70%" || fail "label '$(field label "$s")'"
    names="$(sed -n 's/^row=\([^\t]*\)\t.*/\1/p' <<<"$s" | sort -u)"
    pids="$(sed -n 's/^row=[^\t]*\t//p' <<<"$s" | sort -u | wc -l)"
    [ "$names" = "$busy_name" ] && [ "$pids" = 3 ] && pass "rows name $busy_name with 3 PIDs" || fail "rows: $(grep '^row=' <<<"$s")"
    wait_all_held 30 "${busy_pids[@]}" || fail "the throttle never held every helper"
    mapfile -t got < <(shares 4 "${busy_pids[@]}")
    for v in "${got[@]}"; do
      # 70 % suspended leaves about 0.3 of a core; unthrottled is 0.66 or more.
      if between "$v" 0.01 0.5; then pass "throttled to $v of a core"; else fail "share $v of a core"; fi
    done
    # Each row's CPU figure (its last cycle) near 30 %, and on average near
    # what Linux counted over the last four seconds.
    check_cpu_figures 3 50 "${got[@]}"
    # The picker lists the busy program once among the running programs.
    window_xy
    click_control combo -9
    picker_filled() { s="$(state)"; [ "$(field dropped "$s")" = 1 ] && grep -q "^item=$busy_name\$" <<<"$s"; }
    wait_for 30 picker_filled || fail "the picker did not drop down with the busy program"
    [ "$(grep -c "^item=$busy_name\$" <<<"$s")" = 1 ] && pass "picker lists $busy_name once of $(field items "$s")" \
      || fail "picker items: $(grep '^item=' <<<"$s" | tr '\n' ' ')"
    xdotool key Escape
    wait_for 30 field_is dropped 0 || fail "Escape left the picker dropped down"
    # Minimised, the loop and the workers go on.
    window_xy
    click_control minimise
    wait_for 30 field_is iconic 1 && pass "minimise button minimises" || fail "not minimised"
    mapfile -t got < <(shares 2 "${busy_pids[@]}")
    for v in "${got[@]}"; do
      if between "$v" 0.01 0.5; then pass "still throttled while minimised ($v)"; else fail "share $v while minimised"; fi
    done
    # One ends: its row goes within about a second.
    kill -9 "${busy_pids[0]}"; t0="$(now_ms)"
    busy_pids=("${busy_pids[@]:1}")
    took="$(wait_rows 2 30)"
    if [ "$took" -ge 0 ] && [ "$took" -le 2000 ]; then pass "ended process left the list after ${took} ms"
    else fail "row of the ended process stayed (${took} ms)"; fi
    probe restore
    wait_for 30 field_is iconic 0 || fail "the window was not restored"
    remember_watched
    close_and_check button
    expect_busy_running
    expect_ini "$section"$'\r\n'"$k_strength=70"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_false"$'\r\n' \
      "settings written back"
    ;;

  mixed)
    # Four helpers under one name, of each build given in turn (a 32-bit
    # tool beside 64-bit programs is what most users run). The share of
    # time each may run is what the throttle decides: 40 % at strength 60,
    # a little more where a loaded machine makes the worker late (never
    # less), and the same for both kinds, which share the machine's load.
    write_ini 60 "$busy_name" "$v_false"
    start_busy 4 90
    start_tool || exit 1
    took="$(wait_rows 4 30)"
    [ "$took" -ge 0 ] && pass "four rows after ${took} ms" || fail "rows: $(field rows "$(state)")"
    [ "$(sed -n 's/^row=[^\t]*\t//p' <<<"$(state)" | sort -u | wc -l)" = 4 ] && pass "four PIDs listed" ||
      fail "rows: $(state | grep '^row=' | tr '\n' ' ')"
    wait_all_held 30 "${busy_pids[@]}" || fail "the throttle never held every helper"
    mapfile -t usage < <(zarvik_cpu_usage 4 "${busy_pids[@]}")
    echo "the tool is $(pe_kind "$zarvik_exe"), the helpers $(for e in "${busy_exes[@]}"; do pe_kind "$e"; done | tr '\n' ' ')"
    for i in "${!usage[@]}"; do
      read -r core runnable _ <<<"${usage[$i]}"
      kind="$(pe_kind "${busy_exes[$(( i % ${#busy_exes[@]} ))]}")"
      if between "$runnable" 0.36 0.60; then pass "$kind helper $i may run $runnable of the time ($core of a core)"
      else fail "$kind helper $i may run $runnable of the time, 0.40 wanted ($core of a core)"; fi
      echo "$(( i % ${#busy_exes[@]} )):$kind $runnable" >>"$work/runnable"
    done
    # Each build's mean (index:kind), and the two side by side.
    means="$(awk '{ s[$1] += $2; n[$1]++ } END { for (k in s) printf "%s %.3f\n", k, s[k] / n[k] }' "$work/runnable" | sort)"
    echo "mean share allowed to run by helper build: $(tr '\n' ' ' <<<"$means")"
    if [ "$(wc -l <<<"$means")" = 2 ]; then
      awk '{ v[NR] = $2 } END { d = v[1] - v[2]; exit !(d <= 0.04 && d >= -0.04) }' <<<"$means" &&
        pass "both kinds held alike" || fail "the kinds are held differently: $(tr '\n' ' ' <<<"$means")"
    fi
    # The CPU column, measured by each worker (threads of 64-bit programs
    # walked from a 32-bit tool included), beside what Linux counted.
    check_cpu_figures 4 60 "${usage[@]}"
    remember_watched
    close_and_check button
    expect_busy_running
    ;;

  close-menu|close-altf4)
    write_ini 50 "$busy_name" "$v_true"
    start_busy 1 60
    start_tool || exit 1
    took="$(wait_rows 1 30)"
    [ "$took" -ge 0 ] && pass "busy process listed" || fail "busy process not listed"
    s="$(state)"
    [ "$(field check "$s")" = 1 ] && pass "switch loaded checked" || fail "switch not loaded"
    # Closed with the helper in a suspended half of its cycle.
    wait_held "${busy_pids[0]}" 30 || fail "the helper was never held"
    remember_watched
    close_and_check "${scenario#close-}"
    expect_busy_running
    expect_ini "$section"$'\r\n'"$k_strength=50"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_true"$'\r\n' \
      "settings written back"
    ;;

  close-timing)
    # Measured from outside: the X window unmapped, the tool's process
    # gone. The close waits for the workers, at most 2 s; the hide must not
    # add to it, nor come after it, whether or not a window manager answers
    # (Managed N: Wine treats the window as unmanaged; Y: Wine waits for a
    # window manager that Xvfb does not have, up to 2 s).
    e2e_extra_cleanup() { reg_managed N; }
    close_timed() {  # watched-count managed
      local n="$1" w t0
      reg_managed "$2"
      busy_pids=()
      write_ini 99 "$busy_name" "$v_false"
      start_busy "$n" 60
      start_tool || { fail "start with $n watched"; return; }
      [ "$(wait_rows "$n" 30)" -ge 0 ] || fail "$n rows"
      remember_watched
      w="$(tool_window)"
      window_xy
      control_at close
      t0="$(now_ms)"
      click_at "$at_x" "$at_y"
      hidden_at=""; ended_at=""
      ZARVIK_POLL=0.02 wait_for 30 close_seen "$w" "$t0"
      local gone="$hidden_at" ended="$ended_at"
      echo "watched $n, Managed $2: hidden after ${gone:-never} ms, ended after ${ended:-never} ms"
      # A hide waiting for a window manager (Managed Y) holds the window
      # thread up to 2 s, and the end with it.
      local bound=2500
      if [ "$2" = N ]; then
        [ -n "$gone" ] && [ "$gone" -le 1000 ] && pass "hidden after $gone ms ($n watched)" || fail "hidden after ${gone:-never} ms ($n watched)"
      else
        bound=3000
      fi
      [ -n "$ended" ] && [ "$ended" -le "$bound" ] && pass "ended after $ended ms ($n watched, Managed $2)" ||
        fail "ended after ${ended:-never} ms ($n watched, Managed $2)"
      expect_busy_running
      local p; for p in "${busy_pids[@]}"; do kill -9 "$p" 2>/dev/null; done
    }
    for n in 0 2 12; do close_timed "$n" N; done
    close_timed 2 Y
    reg_managed N
    ;;

  close-suspended)
    write_ini 99 "$busy_name" "$v_false"
    start_busy 1 60
    start_tool || exit 1
    took="$(wait_rows 1 30)"
    [ "$took" -ge 0 ] && pass "busy process listed" || fail "busy process not listed"
    wpid="$(sed -n 's/^row=[^\t]*\t//p' <<<"$(state)" | head -1)"
    # Wait for a suspended half (99 % of each second).
    suspended_now() { [ "$(probe suspended "$1" | awk '{print $2}')" = suspended ]; }
    wait_for 30 suspended_now "$wpid" && pass "caught in a suspended half" || fail "never seen suspended"
    remember_watched
    close_and_check button
    [ "$(probe suspended "$wpid" | awk '{print $2}')" = running ] && pass "left running" || fail "left suspended"
    expect_busy_running
    ;;

  bad-ini)
    # Out-of-range strength, a 10 KB name, an English "true".
    long_name="$(head -c 10240 /dev/zero | tr '\0' 'a')"
    write_ini 99999999999999999999 "$long_name" true
    start_tool || exit 1
    s="$(state)"
    [ "$(field label "$s")" = "${t_strength}99%" ] && pass "huge strength loads as 99" || fail "label '$(field label "$s")'"
    combo="$(field combo "$s")"
    [ "${#combo}" = 10239 ] && pass "long name cut to 10239 bytes" \
      || fail "name of ${#combo} bytes"
    [ "$(field check "$s")" = 0 ] && pass "'true' leaves the box unchecked" || fail "box checked"
    close_and_check button
    expect_ini "$section"$'\r\n'"$k_strength=99"$'\r\n'"$k_name=${long_name:0:10239}"$'\r\n'"$k_trim=$v_false"$'\r\n' \
      "clamped values written back"
    # A binary file: defaults, and the bytes stay in front of what is added.
    head -c 4096 /dev/urandom | tr -d '[]\n' >"$work/junk"
    cp "$work/junk" "$ini"
    start_tool || exit 1
    s="$(state)"
    [ "$(field label "$s")" = "${t_strength}5%" ] && pass "binary file loads the defaults" || fail "label '$(field label "$s")'"
    close_and_check button
    if cmp -s -n "$(stat -c %s "$work/junk")" "$work/junk" "$ini"; then pass "binary bytes kept"; else fail "binary bytes changed"; fi
    ;;

  big-ini)
    # A 16 MB settings file, good keys in front of empty lines: the window
    # within 1 s (or within 0.5 s of a start from a small file, where the
    # machine is too busy for that), with the defaults; the file kept aside
    # whole, the title telling of it until the first click, a fresh file at
    # exit, and no notice at the next start.
    case "$locale" in en) t_notice="Settings too large: kept aside" ;; zh) t_notice="设置文件过大：已另存" ;; esac
    aside="${ini%.ini}-too-large-1.ini"
    rm -f "${ini%.ini}"-too-large-*.ini
    write_ini 40 "$busy_name" "$v_true"
    t0="$(now_ms)"; start_tool || exit 1; small_ms=$(( $(now_ms) - t0 ))
    close_and_check button
    { write_ini 40 "$busy_name" "$v_true"; head -c $(( (16 << 20) - $(stat -c %s "$ini") )) /dev/zero | tr '\0' '\n' >>"$ini"; }
    cp "$ini" "$work/big.ini"
    t0="$(now_ms)"; start_tool || exit 1; big_ms=$(( $(now_ms) - t0 ))
    echo "window after ${big_ms} ms with the 16 MB file, ${small_ms} ms with a small one"
    if [ "$big_ms" -le 1000 ] || [ "$big_ms" -le $(( small_ms + 500 )) ]; then pass "window after ${big_ms} ms"
    else fail "window after ${big_ms} ms (${small_ms} ms from a small file)"; fi
    s="$(state)"
    [ "$(field label "$s")" = "${t_strength}5%" ] && [ -z "$(field combo "$s")" ] && [ "$(field check "$s")" = 0 ] &&
      pass "the defaults, not the file's keys" || fail "label '$(field label "$s")', combo '$(field combo "$s")', check $(field check "$s")"
    [ "$(field title "$s")" = "$t_notice" ] && pass "the title tells: $t_notice" || fail "title '$(field title "$s")'"
    [ ! -e "$ini" ] && cmp -s "$work/big.ini" "$aside" && pass "the file kept whole as $(basename "$aside")" ||
      fail "the file was not kept aside: $(ls "$(dirname "$ini")" | tr '\n' ' ')"
    window_xy
    click_free
    wait_for 30 field_is title "$t_title" && pass "the first click ends the notice" || fail "title '$(field title "$(state)")' after a click"
    close_and_check button
    expect_ini "$section"$'\r\n'"$k_strength=5"$'\r\n'"$k_name="$'\r\n'"$k_trim=$v_false"$'\r\n' "a fresh file at exit"
    cmp -s "$work/big.ini" "$aside" && pass "the kept file untouched by the save" || fail "the kept file changed"
    start_tool || exit 1
    [ "$(field title "$(state)")" = "$t_title" ] && pass "no notice at the next start" || fail "title '$(field title "$(state)")' at the next start"
    close_and_check button
    rm -f "$aside"
    ;;

  pause)
    # Two helpers at strength 90; paused from the icon's menu and then from
    # a start's /pause, each helper runs at once, and throttling comes back
    # on resume. The figures are microseconds from the command to the moment
    # both helpers are runnable (Linux side).
    write_ini 90 "$busy_name" "$v_false"
    start_busy 2 90
    start_tool || exit 1
    wait_rows 2 30 >/dev/null || fail "the helpers were not listed"
    wait_all_held 30 "${busy_pids[@]}" || fail "the throttle never held every helper"
    mapfile -t r < <(runnable_shares 2 "${busy_pids[@]}")
    for v in "${r[@]}"; do between "$v" 0 0.25 && pass "throttled: runnable $v" || fail "not throttled: runnable $v"; done
    for how in menu command; do
      case "$how" in
        menu)
          # The shell's right click opens the menu; its keys come from X.
          # Chosen 30 ms into a suspended half: a resume at the half's end
          # would come 0.8 s or more later.
          probe tray right
          wait_for 30 tray_menu_open || fail "no menu"
          xdotool key Down Down
          wait_held "${busy_pids[0]}" 30 || fail "helper never held ($how)"
          t0="$(now_us)"
          xdotool key Return
          ;;
        command)
          wait_held "${busy_pids[0]}" 30 || fail "helper never held ($how)"
          t0="$(now_us)"
          probe launch "$(wine winepath -w "$zarvik_exe" 2>/dev/null | tr -d '\r')" "$(printf '/pause' | od -An -tx1 | tr -d ' \n')" >/dev/null &
          launcher=$!
          ;;
      esac
      took="$(runs_after 10 "$t0" "${busy_pids[@]}")"
      [ "$how" = command ] && wait "$launcher"
      [ "$took" != -1 ] && pass "paused ($how): both run ${took} us after the command" || fail "paused ($how): not running"
      if [ "$how" = menu ]; then
        [ "$took" != -1 ] && [ "$took" -lt 800000 ] && pass "resumed within the half, not at its end" ||
          fail "paused from the menu: resumed only after ${took} us"
      fi
      wait_for 30 field_is title "$t_title$t_paused" && pass "title says paused" || fail "title '$(field title "$(state)")'"
      mapfile -t r < <(runnable_shares 2 "${busy_pids[@]}")
      for v in "${r[@]}"; do between "$v" 0.9 1.1 && pass "paused: runnable $v" || fail "paused: runnable $v"; done
      [ "$(field rows "$(state)")" = 2 ] && pass "still listed while paused" || fail "rows while paused"
      # Resume the way it was paused.
      if [ "$how" = menu ]; then
        probe tray right
        probe tray choose pause >/dev/null
      else
        probe launch "$(wine winepath -w "$zarvik_exe" 2>/dev/null | tr -d '\r')" "$(printf '/resume' | od -An -tx1 | tr -d ' \n')" >/dev/null
      fi
      wait_for 30 field_is title "$t_title" && pass "title plain after resume ($how)" || fail "title after resume"
      wait_held "${busy_pids[0]}" 30 && pass "held again after resume ($how)" || fail "not held after resume ($how)"
      mapfile -t r < <(runnable_shares 2 "${busy_pids[@]}")
      for v in "${r[@]}"; do between "$v" 0 0.25 && pass "throttled again: runnable $v" || fail "after resume: runnable $v"; done
    done
    close_and_check button
    expect_ini "$section"$'\r\n'"$k_strength=90"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_false"$'\r\n' \
      "pause is never saved"
    ;;
  front)
    # Two helpers with windows at strength 90, the front option on: the one
    # in front runs, the other stays throttled; each switch is timed from
    # the activation to the moment the new front process is runnable.
    write_ini 90 "$busy_name" "$v_false"
    front_pids=()
    for tag in zkfrontA:420 zkfrontB:720; do
      ZARVIK_BUSY_WINDOW="${tag%:*}" ZARVIK_BUSY_WINDOW_X="${tag#*:}" start_bg p "" "${busy_paths[0]}" 120
      front_pids+=("$p"); busy_pids+=("$p")
    done
    start_tool || exit 1
    wait_rows 2 30 >/dev/null || fail "the helpers were not listed"
    window_xy
    click_control front
    # A click writes the key at once: the box checked and the key in the file.
    front_saved() { grep -qaF "$(printf '%s=%s' "$(printf '\xC7\xB0\xCC\xA8\xB7\xC5\xD0\xD0')" "$v_true")" "$ini"; }
    front_on_and_saved() { field_is front 1 && front_saved; }
    wait_for 30 front_on_and_saved
    field_is front 1 && pass "front option on" || fail "the click did not check the front option"
    front_saved && pass "the click saved the front key" || fail "front key not saved"
    win_of() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
    # n CPU cells carry the front mark.
    marks_are() { marks="$(state | grep -a '^cpu=' | grep -ac '[%[:space:]]\*$')"; [ "$marks" = "$1" ]; }
    wait_marks() { wait_for 30 marks_are "$1"; }
    wa="$(win_of zkfrontA)"; wb="$(win_of zkfrontB)"
    [ -n "$wa" ] && [ -n "$wb" ] || fail "the helpers' windows were not found"
    # Without a window manager, a click is what brings a window to the front.
    activate() {
      local X Y WIDTH HEIGHT SCREEN WINDOW
      eval "$(xdotool getwindowgeometry --shell "$1")"
      xdotool mousemove $((X + 100)) $((Y + 60)) click 1
    }
    # The foreground moved to a helper's window other than the last one in
    # front; its Windows PID in fw.
    last_fw=""
    front_moved() { read_state; fw="$(field frontpid "$s")"; [ "$fw" != "$last_fw" ] && grep -q "^row=[^$(printf '\t')]*$(printf '\t')$fw\$" <<<"$s"; }
    # The tool marks that process's CPU cell as in front.
    front_marked() { grep -aq "^cpu=$fw$(printf '\t').*\*\$" <<<"$(state)"; }
    latencies=()
    for round in 1 2 3 4 5 6 7 8 9 10; do
      if [ $((round % 2)) = 1 ]; then w="$wa"; p="${front_pids[0]}"; o="${front_pids[1]}"; else w="$wb"; p="${front_pids[1]}"; o="${front_pids[0]}"; fi
      wait_held "$p" 30 || fail "round $round: never held before the switch"
      # The shell's activation, from another process: under Wine a click
      # would wait for the suspended process's own thread to take it.
      if [ $((round % 2)) = 1 ]; then tag=zkfrontA; else tag=zkfrontB; fi
      probe activate "$tag" >"$work/activate" &
      activator=$!
      t1="$(now_us)"
      took="$(runs_after 10 "$t1" "$p")"
      wait "$activator"
      t0="$(sed -n 's/^t0=//p' "$work/activate")"
      [ "$took" != -1 ] && [ -n "$t0" ] && took=$(( t1 + took - t0 ))
      latencies+=("$took")
      [ "$took" != -1 ] || fail "round $round: the process brought to the front did not run"
      # Under Wine the foreground moves only once the suspended process's
      # own thread takes the activation, which it can do only in a running
      # half of its own: when that comes is the machine's (a loaded one
      # stretches the cycle), not the tool's. What the tool does is checked
      # from the moment the foreground has moved: it marks the process and
      # holds it no more (a held one at 90 is stopped 0.9 s of each second).
      wait_for 30 front_moved || fail "round $round: the foreground did not move to the helper"
      last_fw="$fw"
      wait_for 30 front_marked || fail "round $round: the process in front is not marked: $(state | grep -a '^cpu=' | tr '\n' ' ')"
      if wait_held "$p" 1.2 200; then fail "round $round: the process in front was held again"
      else pass "round $round: the process in front runs free"; fi
      # The one that left the front is throttled again from its next cycle.
      [ "$round" -gt 1 ] && { wait_held "$o" 30 || fail "round $round: the other was not held again"; }
    done
    echo "switch latencies (us): ${latencies[*]}"
    within=0; for v in "${latencies[@]}"; do [ "$v" != -1 ] && [ "$v" -le 20000 ] && within=$((within + 1)); done
    echo "within 20 ms: $within of ${#latencies[@]} (negative: the process ran its own half before the activation)"
    mapfile -t r < <(runnable_shares 2 "${front_pids[@]}")
    between "${r[1]}" 0.9 1.1 && pass "in front: runnable ${r[1]}" || fail "in front: runnable ${r[1]}"
    wait_marks 1 && pass "one row marked as in front" || fail "$marks rows marked: $(state | grep -a '^cpu=' | tr '\n' ' ')"
    between "${r[0]}" 0 0.25 && pass "behind: runnable ${r[0]}" || fail "behind: runnable ${r[0]}"
    # Off again: the process in front is throttled like the rest.
    window_xy
    click_control front
    wait_for 30 field_is front 0 || fail "the click did not clear the front option"
    activate "$wa"
    mapfile -t r < <(runnable_shares 3 "${front_pids[@]}")
    wait_marks 0 && pass "no row marked with the option off" || fail "$marks rows still marked"
    for v in "${r[@]}"; do between "$v" 0 0.25 && pass "option off: runnable $v" || fail "option off: runnable $v"; done
    close_and_check button
    ;;
  tray-stalled)
    # A shell that takes the icon's add and never answers cannot keep the
    # window hidden: the icon is added once the window is shown. The shell
    # answers again after its restart, and gets the icon then.
    start_bg stall "" "$probe_exe" tray stall 90
    disown "$stall"
    stall_up() { grep -q '^stalled=1' "${out_of[$stall]}"; }
    wait_on="$stall" wait_for 30 stall_up || { fail "no stalled shell: $(cat "${out_of[$stall]}")"; finish; }
    start_tool && pass "the window is shown while the shell does not answer" || fail "no window while the shell is stalled"
    kill -9 "$stall"
    wait_for 30 gone "$stall"
    probe tray restarted
    wait_for 30 icon_there && pass "the icon is added once the shell answers" || fail "no icon after the shell came back"
    close_and_check button
    ;;
  tray)
    # The icon through the messages the shell sends: a left click hides and
    # shows the window, the menu shows it, a restarted shell gets the icon
    # back, and Quit runs the close sequence.
    write_ini 90 "$busy_name" "$v_false"
    start_busy 1 60
    start_tool || exit 1
    wait_rows 1 30 >/dev/null || fail "the helper was not listed"
    wait_for 30 icon_there && pass "icon shown" || fail "no icon"
    wait_visible() { wait_for 30 field_is visible "$1"; }  # 0|1
    probe tray left
    wait_visible 0 && pass "left click hides the window" || fail "left click did not hide"
    [ "$(field rows "$(state)")" = 1 ] && pass "still watching while hidden" || fail "rows while hidden"
    probe tray left
    wait_visible 1 && pass "left click shows it again" || fail "left click did not show"
    probe minimise
    wait_for 30 field_is iconic 1 || fail "the window was not minimised"
    probe tray left
    wait_for 30 field_is iconic 0
    [ "$(field iconic "$(state)")" = 0 ] && [ "$(field visible "$(state)")" = 1 ] &&
      pass "left click restores a minimised window" || fail "left click left it minimised"
    probe tray left
    wait_visible 0 && pass "hidden again" || fail "not hidden"
    # A script's /pause and /resume leave the hidden window hidden.
    tool_win="$(wine winepath -w "$zarvik_exe" 2>/dev/null | tr -d '\r')"
    [ "$(probe launch "$tool_win" "$(printf '/pause' | od -An -tx1 | tr -d ' \n')")" = exit=0 ] || fail "/pause start"
    wait_for 30 field_is title "$t_title$t_paused"
    s="$(state)"
    [ "$(field title "$s")" = "$t_title$t_paused" ] && [ "$(field visible "$s")" = 0 ] &&
      pass "/pause handed over, the window left hidden" || fail "/pause: title '$(field title "$s")', visible $(field visible "$s")"
    [ "$(probe launch "$tool_win" "$(printf '/resume' | od -An -tx1 | tr -d ' \n')")" = exit=0 ] || fail "/resume start"
    wait_for 30 field_is title "$t_title"
    s="$(state)"
    [ "$(field title "$s")" = "$t_title" ] && [ "$(field visible "$s")" = 0 ] &&
      pass "/resume handed over, still hidden" || fail "/resume: title '$(field title "$s")', visible $(field visible "$s")"
    # A hidden window's menu has no keyboard under Wine without a window
    # manager: its items are clicked.
    probe tray right
    wait_for 30 tray_menu_open && pass "right click opens the menu" || fail "no menu"
    read -r ml mt mr mb <<<"$(field menurect "$m")"
    xdotool mousemove $((ml + 30)) $((mt + 10)) click 1
    wait_visible 1 && pass "Show window from the menu" || fail "the menu did not show the window"
    [ "$(field iconic "$(state)")" = 0 ] && pass "shown restored" || fail "shown minimised"
    # A shell that restarted has lost the icon; its broadcast brings it back.
    probe tray forget
    [ "$(probe tray exists)" = tray=0 ] && pass "icon gone from the shell" || fail "icon still there after removal"
    probe tray restarted
    [ "$(probe tray exists)" = tray=1 ] && pass "TaskbarCreated adds the icon again" || fail "icon not back"
    remember_watched
    probe tray right
    wait_for 30 tray_menu_open || fail "no menu for quit"
    read -r ml mt mr mb <<<"$(field menurect "$m")"
    t0="$(now_ms)"
    xdotool mousemove $((ml + 30)) $((mb - 10)) click 1
    took="$(wait_tool_end "$t0")"
    if between "$took" 0 2500; then pass "Quit ended the tool after ${took} ms (the close sequence)"; else fail "Quit: ended after ${took} ms"; fi
    expect_busy_running
    ;;
  links)
    # Links made on the Linux side at every name the save writes: the
    # settings file's scratch name and the settings file's own. A click on
    # the switch saves at once, the close saves again; each time every file
    # a link leads to keeps its bytes and its name, and the setting is saved
    # in a settings file of its own. Three starts: the settings file a
    # symbolic link and a hard link at the scratch name; the settings file a
    # hard link and a symbolic link at the scratch name; a dangling link at
    # the scratch name.
    folder="$(dirname "$ini")"
    victim="$folder/zke2e_victim_$$"
    e2e_extra_cleanup() { rm -f "$ini.tmp" "$victim"_*; }
    saved="$section"$'\r\n'"$k_strength=40"$'\r\n'"$k_name=$busy_name"$'\r\n'"$k_trim=$v_true"$'\r\n'
    for round in 1 2 3; do
      rm -f "$ini" "$ini.tmp" "$victim"_*
      write_ini 40 "$busy_name" "$v_false"
      printf 'the scratch victim of round %s\r\n' "$round" >"${victim}_scratch"
      case "$round" in
        1) mv "$ini" "${victim}_settings"; ln -s "${victim}_settings" "$ini"; ln "${victim}_scratch" "$ini.tmp" ;;
        2) ln "$ini" "${victim}_settings"; ln -s "${victim}_scratch" "$ini.tmp" ;;
        3) ln -s "${victim}_nowhere" "$ini.tmp" ;;
      esac
      victims=("$victim"_*)
      for f in "${victims[@]}"; do cp "$f" "$work/before_${f##*_}"; done
      links_hold() {  # what
        local f
        for f in "${victims[@]}"; do
          [ -f "$f" ] && [ ! -L "$f" ] && cmp -s "$f" "$work/before_${f##*_}" &&
            pass "$1: ${f##*/} kept its name and its bytes" || fail "$1: ${f##*/} changed or went"
        done
        [ ! -e "${victim}_nowhere" ] && pass "$1: nothing made where the dangling link led" ||
          fail "$1: the dangling link's target was made"
        [ -f "$ini" ] && [ ! -L "$ini" ] && [ "$(stat -c %h "$ini")" = 1 ] &&
          pass "$1: the settings file is a file of its own" || fail "$1: the settings file is still a link"
        [ ! -e "$ini.tmp" ] && [ ! -L "$ini.tmp" ] && pass "$1: the link at the scratch name went" ||
          fail "$1: the scratch name is still taken"
      }
      start_tool || exit 1
      window_xy
      click_control trim
      wait_for 30 ini_holds "$saved" && pass "round $round: a click saves the switch" ||
        { fail "round $round: the click's save: the settings file holds:"; od -c "$ini" | head -10; }
      links_hold "round $round, the click"
      close_and_check button
      expect_ini "$saved" "round $round: the close saves the settings"
      links_hold "round $round, the close"
    done
    rm -f "$victim"_*
    ;;

  *) echo "unknown scenario $scenario"; exit 2 ;;
esac
finish
