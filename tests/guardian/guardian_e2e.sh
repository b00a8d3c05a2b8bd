#!/usr/bin/env bash
# End to end under Wine: zarvik.exe throttles busy processes at 99 % and is
# killed at random moments, by TerminateProcess and by SIGKILL of its Wine
# process; every busy process must run again within 100 ms. Its process tree
# is ended as a task manager does, descendants first, during a suspended
# half: the same. Then: the guardian killed (the tool goes on throttling and
# starts a new one), a normal close (the guardian stands down and resumes
# nothing), and the tool started with no guardian beside it (one runs within
# 5 s of being put in place, and does its job).
# usage: guardian_e2e.sh ZARVIK_EXE PROBE_EXE BUSY_EXE KILL_WATCH_EXE [TRIALS] [TREE_TRIALS]
set -uo pipefail
zarvik_exe="$1"; probe_exe="$2"; busy_exe="$3"; kill_watch_exe="$4"; trials="${5:-20}"; tree_trials="${6:-10}"
guard_exe="$(dirname "$zarvik_exe")/zarvik-guard.exe"
e2e_locale=en
e2e_title="guardian end to end"
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"
e2e_setup
# Guardians are started by the tool, not by this script: ended by name in
# this test's own prefix.
e2e_extra_cleanup() {
  local p
  for p in $(prefix_pids 'zarvik-guard.exe'); do kill -9 "$p" 2>/dev/null; done
}

write_ini 99 "$busy_name" "$v_false"
start_busy 3 900

win_pids=()
# The three busy processes listed; their Windows PIDs in win_pids.
three_listed() {
  local s; read_state
  [ "$(field rows "$s")" = 3 ] || return 1
  mapfile -t win_pids < <(sed -n 's/^row=[^\t]*\t//p' <<<"$s")
}
# The tool lists the three busy processes and its guardian is on duty.
ready_on_duty() { three_listed && { [ -n "${no_guardian:-}" ] || guardian_on_duty; }; }
# The tool started and ready; not this shell's job (it is killed at will).
start_guarded() { start_tool ready_on_duty && disown "$tool_pid"; }
wait_tool_gone() { wait_for 30 gone "$tool_pid"; }
guardian_count() { prefix_pids 'zarvik-guard.exe' | wc -l; }
wait_no_guardian() { wait_for 30 no_guardian_left; }

# Kills at random moments.
worst=0
for trial in $(seq 1 "$trials"); do
  start_guarded || { fail "trial $trial: start"; continue; }
  sleep "0.$(( RANDOM % 10 ))$(( RANDOM % 10 ))"  # a random moment of the cycle
  if [ $((trial % 2)) -eq 1 ]; then
    how="TerminateProcess"
    out="$(kw terminate "${win_pids[@]}")"
  else
    how="SIGKILL"
    out="$(sigkill_observed 0 "${win_pids[@]}")"
  fi
  ms="$(field resumed_ms "$out")"
  if [ -n "$ms" ] && [ "$ms" -ge 0 ] && [ "$ms" -le 100 ]; then pass "trial $trial ($how): running again after $ms ms"
  else fail "trial $trial ($how): $out"; fi
  [ -n "$ms" ] && [ "$ms" -gt "$worst" ] && worst="$ms"
  wait_tool_gone || fail "trial $trial: the tool did not end"
  wait_no_guardian || fail "trial $trial: the guardian did not end"
done
echo "worst resume after a kill: $worst ms over $trials trials"

# Every busy process runs again: a trial that failed must not spoil the next.
release_busy() {
  local p i
  for p in "${win_pids[@]}"; do
    for i in 1 2 3; do kw state "$p" | grep -q suspended || break; kw resume "$p" >/dev/null; done
  done
}

# "End process tree" from a task manager, during a suspended half.
tree_ms=()
for trial in $(seq 1 "$tree_trials"); do
  start_guarded || { fail "tree trial $trial: start"; continue; }
  sleep "0.$(( RANDOM % 10 ))$(( RANDOM % 10 ))"  # a random moment of the cycle
  out="$(kw tree "${win_pids[@]}")"
  ms="$(field resumed_ms "$out")"
  ended="$(sed -n 's/^ended=//p' <<<"$out" | tr '\n' ',')"
  if [ -n "$ms" ] && [ "$ms" -ge 0 ] && [ "$ms" -le 100 ]; then
    pass "tree trial $trial (ended ${ended%,} in $(field tree_ms "$out") ms): running again $ms ms after the tool"
  else
    fail "tree trial $trial (ended ${ended%,}): $(tr '\n' ' ' <<<"$out")"
  fi
  [ -n "$ms" ] && tree_ms+=("$ms")
  wait_tool_gone || fail "tree trial $trial: the tool did not end"
  wait_no_guardian || fail "tree trial $trial: the guardian did not end"
  release_busy
done
echo "resume after an ended process tree (ms, sorted): $(printf '%s\n' "${tree_ms[@]}" | sort -n | tr '\n' ' ')"

# The guardian killed: throttling goes on and a new guardian takes over.
start_guarded || exit 1
old="$(prefix_pids 'zarvik-guard.exe' | head -1)"
[ -n "$old" ] && pass "guardian running" || fail "no guardian"
kill -9 "$old" 2>/dev/null
# A guardian on duty under another Linux PID.
replaced() { new="$(prefix_pids 'zarvik-guard.exe' | head -1)"; [ -n "$new" ] && [ "$new" != "$old" ] && guardian_on_duty; }
wait_for 60 replaced && pass "a new guardian took over" || fail "no new guardian"
suspended=0
# Ten looks 0.1 s apart: most of each second is a suspended half.
for i in $(seq 1 10); do
  kw state "${win_pids[@]}" | grep -q suspended && suspended=$((suspended + 1))
  sleep 0.1  # the sampling interval
done
[ "$suspended" -ge 7 ] && pass "still throttling ($suspended of 10 looks suspended)" || fail "throttling stopped ($suspended of 10)"
# The guardian waits in the kernel: no processor time while the tool runs.
read -r _ _ ticks < <(zarvik_cpu_usage 3 "$new")
[ "$ticks" -le 1 ] && pass "guardian used $ticks ticks in 3 s" || fail "guardian used $ticks ticks in 3 s"

# Normal close: the guardian ends and resumes nothing, so a hold of
# someone else's on one process stays.
kw suspend "${win_pids[0]}" >/dev/null
window_xy
click_at 328 13
wait_tool_gone || fail "close: the tool did not end"
wait_no_guardian && pass "guardian ended after the normal close" || fail "guardian still running after close"
# The tool and its guardian are gone: nothing is left to resume anything.
out="$(kw state "${win_pids[@]}")"
grep -q "^${win_pids[0]} suspended" <<<"$out" && pass "someone else's hold left alone" || fail "hold undone: $out"
for p in "${win_pids[@]:1}"; do
  grep -q "^$p running" <<<"$out" && pass "$p running after close" || fail "$p: $out"
done
kw resume "${win_pids[0]}" >/dev/null

# No guardian beside the tool at start-up: the tool runs without one, keeps
# trying, and a guardian put in place later runs within the 5 s retry period
# (plus its own start-up) and resumes what a killed tool held.
lone="$work/lone"
mkdir -p "$lone"
cp "$zarvik_exe" "$lone/zarvik.exe"
zarvik_exe="$lone/zarvik.exe"
no_guardian=1
if start_guarded; then
  unset no_guardian
  # The first launch comes before the window, and failed.
  [ "$(guardian_count)" = 0 ] && pass "no guardian while its file is missing" || fail "a guardian runs without its file"
  cp "$guard_exe" "$lone/zarvik-guard.exe"
  t0="$(now_ms)"
  some_guardian() { [ "$(guardian_count)" -ge 1 ]; }
  wait_for 30 some_guardian
  took=$(( $(now_ms) - t0 ))
  if [ "$(guardian_count)" -ge 1 ] && [ "$took" -le 6000 ]; then pass "guardian running $took ms after it was put in place"
  else fail "no guardian $took ms after it was put in place"; fi
  wait_for 60 guardian_on_duty || fail "late guardian never on duty"
  out="$(kw held "${win_pids[@]}")"
  ms="$(field resumed_ms "$out")"
  if [ -n "$ms" ] && [ "$ms" -ge 0 ] && [ "$ms" -le 100 ]; then pass "late guardian: running again after $ms ms"
  else fail "late guardian: $(tr '\n' ' ' <<<"$out")"; fi
  wait_tool_gone || fail "late guardian: the tool did not end"
  wait_no_guardian || fail "late guardian: the guardian did not end"
  release_busy
else
  fail "the tool did not start without its guardian"
fi

finish
