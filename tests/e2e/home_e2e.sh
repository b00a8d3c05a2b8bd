#!/usr/bin/env bash
# The tool as it lives on a user's machine, on the real zarvik.exe under
# Wine: help on the command line, starting with Windows through the Run
# value, and where the settings file is kept.
# usage: home_e2e.sh SCENARIO ZARVIK_EXE PROBE_EXE BUSY_EXE
#   SCENARIO: help | autostart | settings-place | pause | dpi
set -uo pipefail
scenario="$1"; zarvik_exe="$2"; probe_exe="$3"; busy_exe="$4"
e2e_locale=en
e2e_title="home $scenario"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_setup

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { "$WINELOADER" reg query "$run_key" /v Zarvik 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'; }
run_value_is() { [ "$(run_value)" = "$1" ]; }

case "$scenario" in
  help)
    # Quiet: the usage on standard output, exit 0, no window.
    for spelling in /? /help -h; do
      wine "$zarvik_exe" "$spelling" /quiet >"$work/out" 2>/dev/null
      code=$?
      out="$(tr -d '\r' <"$work/out")"
      [ "$code" = 0 ] && pass "$spelling /quiet: exit 0" || fail "$spelling /quiet: exit $code"
      grep -q '^Usage: zarvik.exe \[/name' <<<"$out" && grep -q '^/autostart on|off' <<<"$out" &&
        pass "$spelling /quiet: the usage on standard output" || fail "$spelling /quiet: printed: $out"
      long="$(awk 'length($0) > 60' <<<"$out")"
      [ -z "$long" ] && pass "$spelling: no line over 60 characters" || fail "long lines: $long"
    done
    [ "$(field window "$(state)")" = none ] && pass "no window" || fail "a window came up"
    # In a box, with the information icon, and still exit 0.
    t0="$(now_ms)"
    start_args h /help
    wait_for 30 msgbox_shown && pass "a box came up" || fail "no box"
    probe msgbox ok | grep -q '^text=.*/strength <1-99>' && pass "the box shows the usage" || fail "box: $box"
    wait_exit "$h" "$t0" 30
    [ "${r%% *}" = 0 ] && pass "/help in a box: exit 0" || fail "/help: $r"
    ;;
  autostart)
    exe_win="$(winepath -w "$zarvik_exe" 2>/dev/null | tr -d '\r')"
    "$WINELOADER" reg delete "$run_key" /v Zarvik /f >/dev/null 2>&1
    start_tool || { fail "no window"; finish; }
    # Handed over to the running tool, which writes the value.
    t0="$(now_ms)"
    start_args s1 /autostart on
    wait_exit "$s1" "$t0" 30
    [ "${r%% *}" = 0 ] && pass "/autostart on handed over" || fail "/autostart on: $r"
    want="\"$exe_win\" /minimized"
    wait_for 10 run_value_is "$want" && pass "Run value: $(run_value)" || fail "Run value: '$(run_value)', wanted '$want'"
    [ "$(field visible "$(state)")" = 1 ] && pass "the window stayed" || fail "the window went"
    t0="$(now_ms)"
    start_args s2 -AUTOSTART off
    wait_exit "$s2" "$t0" 30
    [ "${r%% *}" = 0 ] && pass "/autostart off handed over" || fail "/autostart off: $r"
    wait_for 10 run_value_is "" && pass "Run value removed" || fail "Run value left: $(run_value)"
    close_tool
    # A first start with the option sets it too.
    start_args tool_pid /autostart on /minimized
    wait_for 10 run_value_is "$want" && pass "a first start writes the value" || fail "first start: '$(run_value)'"
    probe restore >/dev/null
    wait_for 30 tool_shown || fail "the window did not come back"
    close_tool
    "$WINELOADER" reg delete "$run_key" /v Zarvik /f >/dev/null 2>&1
    ;;
  settings-place)
    old="$(probe old-ini-path)"
    [[ "$ini" == */AppData/Roaming/Zarvik/ROVarurizurconfig.ini ]] && pass "settings in application data: $ini" ||
      fail "settings path: $ini"
    # An earlier version's file in the temporary folder: copied once, left.
    rm -f "$ini"
    printf '%s\r\n%s=%s\r\n%s=%s\r\n%s=%s\r\n' "$section" "$k_strength" 30 "$k_name" zkold.exe "$k_trim" "$v_false" >"$old"
    cp "$old" "$work/old.ini"
    start_tool || { fail "no window"; finish; }
    [ "$(field slider "$(state)")" = 30 ] && pass "the temporary folder's strength was read" || fail "slider: $(field slider "$(state)")"
    close_tool
    grep -qa "zkold.exe" "$ini" && pass "the settings now live in application data" || fail "no migrated file at $ini"
    cmp -s "$old" "$work/old.ini" && pass "the temporary folder's file was left as it was" || fail "the old file changed"
    # Changed in application data, the temporary file is not read again.
    sed -i "s/=30\r/=44\r/" "$ini"
    start_tool || { fail "no window"; finish; }
    [ "$(field slider "$(state)")" = 44 ] && pass "read once: application data wins" || fail "slider: $(field slider "$(state)")"
    close_tool
    # A clean-up empties the temporary folder: nothing is lost.
    rm -f "$old"
    start_tool || { fail "no window"; finish; }
    [ "$(field slider "$(state)")" = 44 ] && pass "kept after the temporary folder was emptied" || fail "slider: $(field slider "$(state)")"
    close_tool
    [ ! -e "$old" ] && pass "no file made in the temporary folder" || fail "a temporary file came back"
    # A portable copy with a settings file beside it uses that file.
    mkdir -p "$work/portable"
    cp "$zarvik_exe" "$(dirname "$zarvik_exe")/zarvik-guard.exe" "$work/portable/"
    portable="$work/portable/ROVarurizurconfig.ini"
    printf '%s\r\n%s=%s\r\n%s=%s\r\n%s=%s\r\n' "$section" "$k_strength" 070 "$k_name" zkportable.exe "$k_trim" "$v_false" >"$portable"
    [ "$(probe ini-path "$(winepath -w "$work/portable/zarvik.exe" 2>/dev/null | tr -d '\r')")" = "$portable" ] &&
      pass "the probe names the portable file" || fail "probe: portable path"
    cp "$ini" "$work/home.ini"
    zarvik_exe="$work/portable/zarvik.exe"
    start_tool || { fail "no window"; finish; }
    [ "$(field slider "$(state)")" = 70 ] && pass "the portable file was read" || fail "slider: $(field slider "$(state)")"
    close_tool
    grep -qa "=70"$'\r' "$portable" && pass "the portable file was written" || fail "portable file: $(od -c "$portable" | head -3)"
    cmp -s "$ini" "$work/home.ini" && pass "application data left alone by the portable copy" || fail "application data changed"
    rm -f "$ini"
    ;;
  pause)
    # The title bar's pause button, and the slider's page keys.
    rm -f "$ini"
    start_tool || { fail "no window"; finish; }
    window_xy
    click_control pause
    wait_for 5 eval '[[ "$(field title "$(state)")" == *"$t_paused" ]]' && pass "the button pauses" ||
      fail "title: $(field title "$(state)")"
    import -window root "$work/paused.png" 2>/dev/null && cp "$work/paused.png" "${ZARVIK_SHOT_DIR:-$work}/paused.png" 2>/dev/null
    click_control pause
    wait_for 5 eval '[[ "$(field title "$(state)")" != *"$t_paused" ]]' && pass "and resumes" ||
      fail "title: $(field title "$(state)")"
    before="$(field slider "$(state)")"
    click_control slider
    want=$(( $(field slider "$(state)") ))
    xdotool key Prior
    wait_for 5 eval '[ "$(field slider "$(state)")" != "$want" ]'
    after="$(field slider "$(state)")"
    [ $(( after - want )) = 10 ] || [ $(( want - after )) = 10 ] && pass "PageUp moves the slider by 10 ($want to $after)" ||
      fail "PageUp: $want to $after (was $before)"
    want="$after"
    xdotool key Next
    wait_for 5 eval '[ "$(field slider "$(state)")" != "$want" ]'
    after="$(field slider "$(state)")"
    [ $(( after - want )) = 10 ] || [ $(( want - after )) = 10 ] && pass "PageDown moves it back by 10 ($want to $after)" ||
      fail "PageDown: $want to $after"
    # Tab and Shift+Tab walk the controls, as in a dialog.
    wait_for 5 field_is focus slider || fail "focus: $(field focus "$(state)") after the slider's click"
    xdotool key Tab
    wait_for 5 eval '[ "$(field focus "$(state)")" != slider ]' &&
      pass "Tab moves the focus on (to $(field focus "$(state)"))" || fail "Tab left the focus on the slider"
    xdotool key shift+Tab
    wait_for 5 field_is focus slider && pass "Shift+Tab brings it back" ||
      fail "focus: $(field focus "$(state)") after Shift+Tab"
    close_tool
    rm -f "$ini"
    ;;
  dpi)
    # Wine reads LogPixels as its server starts: set with it stopped, and
    # started again as the run had it (persistent, unmanaged windows).
    set_dpi() {
      wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
      "$WINELOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
      zarvik_start_wineserver >/dev/null 2>&1
    }
    e2e_extra_cleanup() { set_dpi 96; }
    rm -f "$ini"
    for pair in 144:515x713 96:343x475; do
      set_dpi "${pair%:*}"
      start_tool || { fail "no window at ${pair%:*} DPI"; continue; }
      r="$(field rect "$(state)")"
      IFS=, read -r l t w h <<<"$r"
      [ "${w}x$h" = "${pair#*:}" ] && pass "${pair%:*} DPI: ${w}x$h" || fail "${pair%:*} DPI: ${w}x$h"
      # Centred on the 1280x800 screen, to the pixel the halves allow.
      cx=$(( 2 * l + w )); cy=$(( 2 * t + h ))
      [ "$cx" -ge 1278 ] && [ "$cx" -le 1281 ] && [ "$cy" -ge 798 ] && [ "$cy" -le 801 ] &&
        pass "${pair%:*} DPI: centred at $l,$t" || fail "${pair%:*} DPI: at $l,$t (centre $cx/2,$cy/2)"
      # The close button where the DPI put it.
      close_tool
    done
    rm -f "$ini"
    ;;
  *)
    echo "unknown scenario $scenario"; exit 2 ;;
esac
finish
