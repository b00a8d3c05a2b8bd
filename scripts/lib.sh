# Shared by the project's scripts: package installation and the Wine environment.
# Sourced, not run.

ZARVIK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

ZARVIK_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 xvfb xdotool imagemagick fonts-wqy-microhei
  x11-utils procps qemu-user g++-multilib python3 git binutils ccache
)

# Installs whatever is missing; quiet when all is there.
zarvik_install() {
  local missing=() p
  for p in "${ZARVIK_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Whether this kernel executes 32-bit x86 code: a 12-byte i386 program that
# exits with status 42, assembled here and run directly. Kernels without
# IA-32 emulation refuse it ("Exec format error"). ZARVIK_I386=yes|no set
# beforehand overrides the probe (no: to see the skipped path anywhere).
zarvik_kernel_runs_i386() {
  if [ -z "${ZARVIK_I386:-}" ]; then
    local d status=1
    d="$(mktemp -d)"
    if printf '.globl _start\n_start:\n movl $1, %%eax\n movl $42, %%ebx\n int $0x80\n' >"$d/p.s" &&
       as --32 -o "$d/p.o" "$d/p.s" 2>/dev/null && ld -m elf_i386 -o "$d/p" "$d/p.o" 2>/dev/null; then
      "$d/p" 2>/dev/null
      status=$?
    fi
    rm -rf "$d"
    ZARVIK_I386=no
    [ "$status" -eq 42 ] && ZARVIK_I386=yes
    export ZARVIK_I386
  fi
  [ "$ZARVIK_I386" = yes ]
}

# 32-bit Wine beside the 64-bit one, the way Debian intends, so that one
# prefix runs programs of both kinds as 64-bit Windows does. Only where the
# kernel runs 32-bit code: elsewhere it could never start a program, and
# Debian's wine wrapper would pick it and fail. A failed install is said and
# leaves the 64-bit steps as they are.
zarvik_install_wine32() {
  zarvik_kernel_runs_i386 || return 0
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" && return 0
  echo "installing: wine32:i386 (this kernel runs 32-bit code)"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if ! { $sudo dpkg --add-architecture i386 && $sudo apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wine32:i386; } >/dev/null 2>&1; then
    echo "could not install wine32:i386: the 32-bit Wine steps will be skipped"
  fi
}

# Why 32-bit Windows programs cannot run under Wine here; nothing when they can.
zarvik_wine32_missing() {
  if ! zarvik_kernel_runs_i386; then
    echo "this kernel does not run 32-bit x86 code (a 12-byte i386 program was refused)"
  elif [ ! -x /usr/lib/wine/wine ]; then
    echo "32-bit Wine (wine32:i386) is not installed"
  fi
}

# A compiler cache for the builds a script starts, clones of this tree
# included: paths under the tree count as relative, and the working folder
# is left out, so the fresh clone's build and the second release build
# reuse the first ones' objects (same bytes, fetched instead of compiled).
zarvik_compiler_cache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$ZARVIK_ROOT" CCACHE_NOHASHDIR=1
}

# Wine: 64-bit loader called directly (the wrapper would pick wine32 if present).
zarvik_wine_env() {
  export WINELOADER=/usr/lib/wine/wine64
  export WINEDEBUG=-all
  export WINEPREFIX="${WINEPREFIX:-$ZARVIK_ROOT/build/wineprefix}"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export PATH="/usr/lib/wine:$PATH"
}

# "32-bit" or "64-bit": the machine field of a Windows executable's header.
zarvik_pe_kind() {
  local pe machine
  pe="$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')"
  machine="$(od -An -tx2 -j $((pe + 4)) -N 2 "$1" | tr -d ' ')"
  case "$machine" in 014c) echo 32-bit ;; 8664) echo 64-bit ;; *) echo "machine $machine" ;; esac
}

# The loader for a program started from Linux: the 32-bit one for a 32-bit
# executable where it is installed. The 64-bit loader starts such a program
# through start.exe, so the Linux process it leaves is start.exe, not the
# program: its CPU time would read 0 and a SIGKILL would miss the program.
zarvik_loader_for() {
  if [ -x /usr/lib/wine/wine ] && [ -f "$1" ] && [ "$(zarvik_pe_kind "$1")" = 32-bit ]; then
    echo /usr/lib/wine/wine
  else
    echo "$WINELOADER"
  fi
}

# The 64-bit loader starts 32-bit programs too: it hands them to the 32-bit
# loader beside it (its own path less "64"), as 64-bit Windows runs both.
zarvik_wine_prefix() {
  zarvik_wine_env
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINELOADER" wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  elif [ -z "$(zarvik_wine32_missing)" ] && [ ! -f "$WINEPREFIX/.wine32" ]; then
    # Made before 32-bit Wine was there: give it its 32-bit half.
    "$WINELOADER" wineboot --update >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  [ -z "$(zarvik_wine32_missing)" ] && touch "$WINEPREFIX/.wine32"
  return 0
}

# Microseconds and milliseconds of the Unix clock, read without a process.
zarvik_now_us() { local t="${EPOCHREALTIME/./}"; echo "$((10#$t))"; }
zarvik_now_ms() { echo $(( $(zarvik_now_us) / 1000 )); }

# Runs the command (a shell command or function, in this shell) every
# ZARVIK_POLL seconds (default 0.05; 0: no pause) until it succeeds; non-zero
# once the timeout (seconds, fractions allowed) has passed. The command runs
# at least once, and once more at the deadline.
zarvik_wait_for() {  # timeout-seconds command...
  local deadline now poll="${ZARVIK_POLL:-0.05}"
  deadline=$(( $(zarvik_now_us) + $(awk -v s="$1" 'BEGIN { printf "%d", s * 1000000 }') ))
  shift
  while :; do
    "$@" && return 0
    now="${EPOCHREALTIME/./}"
    [ "$((10#$now))" -lt "$deadline" ] || return 1
    [ "$poll" = 0 ] || sleep "$poll"
  done
}

# Xvfb's display number in the file, or Xvfb gone.
_zarvik_xvfb_named() { [ -n "$(tr -dc 0-9 <"$1")" ] || ! kill -0 "$2" 2>/dev/null; }
# Xvfb on a display it picks itself: with -displayfd it writes the number
# once it listens, so two starts at once never share one. Sets DISPLAY and
# ZARVIK_XVFB_PID. --session: in a session of its own, so that a terminal's
# Ctrl+C reaches only the script, which ends it in order.
zarvik_start_xvfb() {  # [--session]
  local file n="" own=()
  [ "${1:-}" = --session ] && own=(setsid)
  file="$(mktemp)"
  "${own[@]}" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$file" >/dev/null 2>&1 &
  ZARVIK_XVFB_PID=$!
  zarvik_wait_for 60 _zarvik_xvfb_named "$file" "$ZARVIK_XVFB_PID" || true
  n="$(tr -dc 0-9 <"$file")"
  rm -f "$file"
  if [ -z "$n" ]; then
    echo "Xvfb did not start" >&2
    kill "$ZARVIK_XVFB_PID" 2>/dev/null
    return 1
  fi
  export DISPLAY=":$n"
}

# Xvfb runs no window manager: Wine would wait up to 2 s for one on every
# hide of a managed window, the notification icon's in Wine's explorer too.
# Explorer reads the setting only as it starts: set before Wine's services
# start for the run, and the ones the reg command itself started end here.
zarvik_unmanaged_windows() {
  zarvik_wine_env
  if ! "$WINELOADER" reg query 'HKCU\Software\Wine\X11 Driver' /v Managed 2>/dev/null | grep -q 'REG_SZ *N'; then
    "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  fi
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

# Persistent wineserver for the run, with Wine's own service processes started
# outside any test, so they never hold a test's output pipe open; windows
# unmanaged, as on Xvfb.
zarvik_start_wineserver() {
  zarvik_unmanaged_windows
  wineserver -p
  "$WINELOADER" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# ---- what a script started, ended when it exits -----------------------------
# A PID alone may name another process by the time a script ends (PIDs wrap
# within minutes on a busy machine): each process is recorded with its start
# time (clock ticks after boot, from /proc), and only that process is ended.
zarvik_start_time() {  # pid; prints nothing when there is no such process
  local st f
  read -r st 2>/dev/null <"/proc/$1/stat" || return 1
  read -r -a f <<<"${st##*) }"
  echo "${f[19]}"
}
declare -gA _zarvik_started
zarvik_track() {  # pid...
  local p t
  for p in "$@"; do t="$(zarvik_start_time "$p")" && _zarvik_started[$p]="$t"; done
}
# The process still runs: the PID exists and, when tracked, names the
# process that was started under it.
zarvik_alive() {  # pid
  local t
  kill -0 "$1" 2>/dev/null || return 1
  [ -z "${_zarvik_started[$1]:-}" ] && return 0
  t="$(zarvik_start_time "$1")" && [ "$t" = "${_zarvik_started[$1]}" ]
}
# Signal to the process only while the PID still names it.
zarvik_kill_same() {  # pid start-time signal
  [ -n "$2" ] && [ "$(zarvik_start_time "$1")" = "$2" ] && kill "-$3" "$1" 2>/dev/null
  return 0
}
# Ends that process at exit with the signal (TERM lets Xvfb remove its socket).
zarvik_end_on_exit() {  # pid [signal]
  zarvik_on_exit "zarvik_kill_same $1 '$(zarvik_start_time "$1")' ${2:-TERM}"
}
zarvik_end_tracked() {
  local p
  for p in "${!_zarvik_started[@]}"; do
    zarvik_alive "$p" && kill -9 "$p" 2>/dev/null
  done
  _zarvik_started=()
}
# Steps for the exit, the last added first; then the tracked processes end.
# The one exit handler of every script that sources this file and starts
# something.
declare -ga _zarvik_exit_steps
zarvik_on_exit() {  # command (evaluated at exit)
  _zarvik_exit_steps+=("$1")
  trap zarvik_cleanup EXIT
}
zarvik_cleanup() {
  local i
  zarvik_end_tracked
  for ((i = ${#_zarvik_exit_steps[@]} - 1; i >= 0; i--)); do eval "${_zarvik_exit_steps[$i]}"; done
  _zarvik_exit_steps=()
}
# The run's Wine ended: every process of the prefix with its wineserver.
zarvik_stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }

# Linux PIDs of this prefix's Wine processes whose command line has $1.
zarvik_prefix_pids() {
  local d
  for d in /proc/[0-9]*; do
    grep -qaF -- "$1" "$d/cmdline" 2>/dev/null || continue
    tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    echo "${d#/proc/}"
  done
}
# No guardian of this prefix runs.
zarvik_no_guardian() { [ -z "$(zarvik_prefix_pids zarvik-guard.exe)" ]; }

# The one measure of a Linux process's processor time, for the end-to-end
# tests and the benchmarks alike.
# utime + stime in ticks (the name field may hold blanks); 0 when gone.
# The Linux PID of this prefix's wineserver, which carries out suspends,
# resumes and most queries of other processes; empty when none runs.
zarvik_wineserver_pid() {
  local p
  for p in $(pgrep -x wineserver64 -d ' ' || true) $(pgrep -x wineserver -d ' ' || true); do
    if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then echo "$p"; return; fi
  done
}
zarvik_cpu_ticks() { awk '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# Nanoseconds on a core or queued for one, summed over its threads.
zarvik_runnable_ns() {
  local f total=0 on wait rest
  for f in /proc/"$1"/task/*/schedstat; do
    read -r on wait rest 2>/dev/null <"$f" || continue
    total=$((total + on + wait))
  done
  echo "$total"
}
# What each PID used over the given seconds, one line per PID: share of one
# core, share of the time runnable, processor ticks. The runnable share is
# what a throttle decides, whatever else loads the machine; the core share
# also counts what the machine let it run.
zarvik_cpu_usage() {
  local seconds="$1"; shift
  local p i=0 hz t0 wall ticks=() runnable=()
  hz="$(getconf CLK_TCK)"
  for p in "$@"; do ticks+=("$(zarvik_cpu_ticks "$p")"); runnable+=("$(zarvik_runnable_ns "$p")"); done
  t0="$(date +%s%3N)"
  sleep "$seconds"  # the measurement window
  for p in "$@"; do
    wall=$(( $(date +%s%3N) - t0 ))
    awk -v t=$(( $(zarvik_cpu_ticks "$p") - ticks[i] )) -v r=$(( $(zarvik_runnable_ns "$p") - runnable[i] )) \
      -v w="$wall" -v hz="$hz" 'BEGIN { printf "%.2f %.2f %d\n", t / hz / (w / 1000), r / 1e6 / w, t }'
    i=$((i + 1))
  done
}

# Pixels of one colour (#RRGGBB) in a screenshot: whether a window is drawn.
zarvik_colour_count() { convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:; }
