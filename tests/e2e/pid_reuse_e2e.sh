#!/usr/bin/env bash
# Processes on PIDs handed out again, on the real zarvik.exe under Wine: short-
# lived processes of the watched name come and go in parallel batches until
# Wine gives one a PID that an earlier one held; then long-lived busy copies
# are started until some hold PIDs of earlier watched processes, and each of
# those must get one row and be held near its share.
# usage: pid_reuse_e2e.sh ZARVIK_EXE PROBE_EXE BUSY_EXE IDLE_EXE
set -uo pipefail
zarvik_exe="$1"; probe_exe="$2"; busy_exe="$3"; idle_exe="$4"
e2e_locale=en
e2e_title=pid-reuse
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_setup

strength=80            # a held busy process gets about 0.2 of a core
batch=32               # short-lived processes started at once
max_short=3000         # give up on Wine ever reusing a PID after this many
wanted_targets=3       # long-lived processes on reused PIDs to measure
max_long=60            # long-lived starts allowed to find them

# The idle helper under the watched name, in a folder of its own: the tool
# compares file names only.
mkdir -p "$work/short"
cp "$idle_exe" "$work/short/$busy_name"

declare -A watched_ever=()  # Windows PIDs the tool listed as rows
declare -A held_before=()   # Windows PIDs any short-lived process held
note_rows() {
  local p
  for p in $(sed -n 's/^row=[^\t]*\t//p' <<<"$(state)"); do watched_ever[$p]=1; done
}
name_pids() { probe pids "$busy_name"; }
# One look while a batch lives: the Windows PIDs of the watched name (a
# reuse noted when one was held by an earlier batch) and the tool's rows;
# true once every process of the batch has ended.
batch_look() {
  local p
  for p in $(name_pids); do
    if [ -n "${held_before[$p]:-}" ] && [ "$reuse_at" -eq 0 ]; then reuse_at="$short_started"; fi
    new_held[$p]=1
  done
  note_rows
  for p in "${linux_pids[@]}"; do gone "$p" || return 1; done
  return 0
}

write_ini "$strength" "$busy_name" "$v_false"
start_tool || exit 1

# ---- short-lived processes until a PID comes round again -------------------
short_started=0
reuse_at=0
t_short="$(now_ms)"
while [ "$short_started" -lt "$max_short" ]; do
  linux_pids=()
  for ((i = 0; i < batch; i++)); do
    # Each lives 1 s, so that a 500 ms pass sees it.
    start_bg p "" "$work/short/$busy_name" 1
    linux_pids+=("$p")
  done
  short_started=$((short_started + batch))
  # Looked at until the whole batch has ended.
  declare -A new_held=()
  wait_for 60 batch_look
  wait "${linux_pids[@]}" 2>/dev/null
  for p in "${!new_held[@]}"; do held_before[$p]=1; done
  unset new_held
  [ "$reuse_at" -gt 0 ] && break
done
t_short=$(( $(now_ms) - t_short ))
if [ "$reuse_at" -eq 0 ]; then
  fail "no PID came round again after $short_started short-lived processes"; finish
fi
echo "figure: first reused PID within the first $reuse_at short-lived processes ($short_started started, ${#held_before[@]} distinct PIDs seen, ${#watched_ever[@]} listed by the tool, $t_short ms)"
[ "${#watched_ever[@]}" -ge 20 ] && pass "the tool listed ${#watched_ever[@]} short-lived processes" \
  || fail "the tool listed only ${#watched_ever[@]} short-lived processes"

# ---- long-lived busy copies on PIDs of earlier watched processes ----------
targets=()       # Windows PIDs
target_linux=()  # their Linux PIDs
long_started=0
declare -A known=()
# A Windows PID of the watched name not seen before, in wp.
new_name_pid() {
  local p
  for p in $(name_pids); do
    if [ -z "${known[$p]:-}" ]; then wp="$p"; return 0; fi
  done
  return 1
}
while [ "${#targets[@]}" -lt "$wanted_targets" ] && [ "$long_started" -lt "$max_long" ]; do
  start_bg lp "" "$work/$busy_name" 90
  long_started=$((long_started + 1))
  wp=""
  wait_on="$lp" wait_for 30 new_name_pid
  if [ -z "$wp" ]; then kill -9 "$lp" 2>/dev/null; continue; fi
  known[$wp]=1
  if [ -n "${watched_ever[$wp]:-}" ]; then
    targets+=("$wp"); target_linux+=("$lp")
  else
    kill -9 "$lp" 2>/dev/null
  fi
done
echo "figure: $long_started long-lived processes started to find ${#targets[@]} on PIDs of earlier watched processes (${targets[*]:-none})"
[ "${#targets[@]}" -ge 2 ] || { fail "only ${#targets[@]} long-lived processes landed on reused PIDs"; finish; }

# Each is listed once within a few passes.
all_listed() {
  local wp
  s="$(state)"
  for wp in "${targets[@]}"; do grep -q "^row=$busy_name"$'\t'"$wp\$" <<<"$s" || return 1; done
}
wait_for 30 all_listed
s="$(state)"
for wp in "${targets[@]}"; do
  n="$(grep -c "^row=$busy_name"$'\t'"$wp\$" <<<"$s")"
  if [ "$n" = 1 ]; then pass "process on reused PID $wp listed once"; else fail "process on reused PID $wp has $n rows"; fi
done

# Each is held near its share. The share of time it was allowed to run is
# what the tool decides, whatever other builds load the machine with: about
# 0.2 at strength 80, where an unthrottled busy process is runnable all the time.
mapfile -t usage < <(zarvik_cpu_usage 4 "${target_linux[@]}")
for i in "${!targets[@]}"; do
  read -r c v _ <<<"${usage[$i]}"
  echo "figure: process on reused PID ${targets[$i]}: runnable $v of the time, $c of a core"
  if between "$v" 0.1 0.4; then pass "process on reused PID ${targets[$i]} held to $v of the time"
  else fail "process on reused PID ${targets[$i]} runnable $v of the time"; fi
done

# Close the tool by its button; every process is left running.
window_xy
click_control close
wait_for 30 gone "$tool_pid" || fail "the tool did not end after closing"
for line in $(probe suspended "${targets[@]}" | tr ' ' ':'); do
  case "$line" in
    *:suspended) fail "process ${line%%:*} left suspended" ;;
    *:running) pass "process ${line%%:*} left running" ;;
  esac
done
finish
