# Shared by the project's scripts: package installation and the Wine environment.
# Sourced, not run.

ZARVIK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

ZARVIK_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 xvfb xdotool imagemagick fonts-wqy-microhei
  x11-utils procps qemu-user g++-multilib python3 git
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

# Wine: 64-bit loader called directly (the wrapper would pick wine32 if present).
zarvik_wine_env() {
  export WINELOADER=/usr/lib/wine/wine64
  export WINEDEBUG=-all
  export WINEPREFIX="${WINEPREFIX:-$ZARVIK_ROOT/build/wineprefix}"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export PATH="/usr/lib/wine:$PATH"
}

zarvik_wine_prefix() {
  zarvik_wine_env
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINELOADER" wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}

# A free X display number.
zarvik_free_display() {
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}

# Starts Xvfb on a free display; sets DISPLAY and ZARVIK_XVFB_PID.
zarvik_start_xvfb() {
  local n
  n="$(zarvik_free_display)"
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  ZARVIK_XVFB_PID=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on :$n" >&2
  return 1
}

# Persistent wineserver for the run, with Wine's own service processes started
# outside any test, so they never hold a test's output pipe open.
zarvik_start_wineserver() {
  zarvik_wine_env
  wineserver -p
  "$WINELOADER" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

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
  sleep "$seconds"
  for p in "$@"; do
    wall=$(( $(date +%s%3N) - t0 ))
    awk -v t=$(( $(zarvik_cpu_ticks "$p") - ticks[i] )) -v r=$(( $(zarvik_runnable_ns "$p") - runnable[i] )) \
      -v w="$wall" -v hz="$hz" 'BEGIN { printf "%.2f %.2f %d\n", t / hz / (w / 1000), r / 1e6 / w, t }'
    i=$((i + 1))
  done
}
