# Sourced by the test, demo and benchmark scripts: a private 32-bit Wine prefix per run, copied from a template
# that is prepared once per machine, a persistent and warmed wineserver, the crash dialog off, and an Xvfb
# display. The shipped binaries are 32-bit, and so is everything that runs them: Debian's 32-bit Wine loader
# (under QEMU's user-mode emulator where the kernel refuses i386 programs; scripts/install-deps.sh sets that
# up) with the native 64-bit wineserver. TOLVANE_ARCH=x86_64 selects wine64 and a 64-bit prefix instead, for
# a developer's x86_64 build.
#
#   tolvane_wine_start RUN_DIR   sets WINEPREFIX etc., DISPLAY; starts Xvfb and the wineserver
#   tolvane_wine_stop            stops both again

if [ "${TOLVANE_ARCH:-i686}" = x86_64 ]; then
  export WINELOADER=/usr/lib/wine/wine64 WINEARCH=win64
else
  export WINELOADER=/usr/lib/wine/wine WINEARCH=win32
fi
export WINESERVER=/usr/lib/wine/wineserver64
TOLVANE_WINE_TEMPLATE="${TOLVANE_WINE_TEMPLATE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/$WINEARCH-template}"
_tolvane_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEDLLOVERRIDES="mscoree,mshtml="

tolvane_wine() { "$WINELOADER" "$@"; }

_tolvane_prepare_template() {
  [ -f "$TOLVANE_WINE_TEMPLATE/.ready" ] && return 0
  # Runs side by side (two clones, a test run and the demo) must not build the same template at once.
  mkdir -p "$(dirname "$TOLVANE_WINE_TEMPLATE")"
  local lock_fd
  exec {lock_fd}>"$TOLVANE_WINE_TEMPLATE.lock"
  # The preparation takes about a minute: a holder still busy after ten has hung.
  if ! flock -w 600 "$lock_fd"; then
    exec {lock_fd}>&-
    echo "Another run held $TOLVANE_WINE_TEMPLATE.lock for 10 minutes" >&2
    return 1
  fi
  if [ -f "$TOLVANE_WINE_TEMPLATE/.ready" ]; then exec {lock_fd}>&-; return 0; fi
  echo "Preparing the Wine prefix template in $TOLVANE_WINE_TEMPLATE (once per machine, about a minute)..." >&2
  rm -rf "$TOLVANE_WINE_TEMPLATE"
  mkdir -p "$TOLVANE_WINE_TEMPLATE"
  (
    export WINEPREFIX="$TOLVANE_WINE_TEMPLATE" WINEDEBUG=-all
    "$WINELOADER" wineboot -i >/dev/null 2>&1 || true
    # A crash must end the process with a backtrace, not wait on a dialog nobody answers.
    "$WINELOADER" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # A virtual desktop spares every top-level window the wait for a window manager.
    "$WINELOADER" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
    "$WINELOADER" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f >/dev/null 2>&1
    "$WINESERVER" -w
  )
  touch "$TOLVANE_WINE_TEMPLATE/.ready"
  exec {lock_fd}>&-
}

tolvane_wine_start() {
  local run_dir="$1"
  _tolvane_prepare_template
  mkdir -p "$run_dir"
  export WINEPREFIX="$run_dir/wineprefix"
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"
  cp -al "$TOLVANE_WINE_TEMPLATE/drive_c" "$WINEPREFIX/drive_c"
  cp -a "$TOLVANE_WINE_TEMPLATE/dosdevices" "$WINEPREFIX/dosdevices"
  cp "$TOLVANE_WINE_TEMPLATE"/*.reg "$TOLVANE_WINE_TEMPLATE/.update-timestamp" "$WINEPREFIX/"

  if [ -z "${DISPLAY:-}" ] || [ -n "${TOLVANE_OWN_DISPLAY:-}" ]; then
    # Xvfb picks a free display number itself, so runs side by side never share or steal one.
    local fdfile="$run_dir/xvfb.display" i
    rm -f "$fdfile"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    TOLVANE_XVFB_PID=$!
    for i in $(seq 1 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
    [ -s "$fdfile" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(tr -d '[:space:]' <"$fdfile")" TOLVANE_OWN_DISPLAY=1
  fi

  "$WINESERVER" -p
  WINEDEBUG=-all "$WINELOADER" cmd /c exit </dev/null >/dev/null 2>&1 || true
  _tolvane_hold_desktop "$run_dir"
}

# Wine starts its desktop process (explorer.exe /desktop) from whichever program first needs a window, and
# that process keeps the program's Unix stderr; it ends a second after the last program on the desktop has.
# Started by a test, it would keep the test's output pipe open while other tests use the desktop, and ctest
# waits for that pipe up to the test's time-out. desktop_hold starts the desktop with its output going
# nowhere and stays on it until the descriptor opened here is closed, by tolvane_wine_stop or this shell's end.
_tolvane_hold_desktop() {
  local run_dir="$1"
  local holder="$_tolvane_root/build/${TOLVANE_ARCH:-i686}/test-bin/desktop_hold.exe"
  # Not built for the demo, which opens no window.
  [ -f "$holder" ] || return 0
  local fifo="$run_dir/desktop_hold.in" ready="$run_dir/desktop_hold.out"
  rm -f "$fifo" "$ready"
  mkfifo "$fifo"
  # Read-write, so that opening it does not wait for a reader; the holder must not get this writer itself.
  exec {TOLVANE_DESKTOP_HOLD_FD}<>"$fifo"
  WINEDEBUG=-all "$WINELOADER" "$holder" <"$fifo" >"$ready" 2>/dev/null {TOLVANE_DESKTOP_HOLD_FD}>&- &
  # A program starts in seconds even on a loaded machine; a minute means it has failed.
  for _ in $(seq 1 600); do
    if grep -q ready "$ready" 2>/dev/null; then
      rm -f "$fifo"
      return 0
    fi
    sleep 0.1
  done
  rm -f "$fifo"
  echo "desktop_hold did not start" >&2
  return 1
}

tolvane_wine_stop() {
  if [ -n "${TOLVANE_DESKTOP_HOLD_FD:-}" ]; then
    exec {TOLVANE_DESKTOP_HOLD_FD}>&-
    unset TOLVANE_DESKTOP_HOLD_FD
  fi
  "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "${TOLVANE_XVFB_PID:-}" ]; then
    kill "$TOLVANE_XVFB_PID" 2>/dev/null || true
    unset TOLVANE_XVFB_PID
  fi
}
