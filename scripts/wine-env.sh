# Sourced by the build and test scripts: a private 64-bit Wine prefix per run, copied from a template that is
# prepared once per machine, a persistent and warmed wineserver, the crash dialog off, and an Xvfb display.
# This machine runs no 32-bit user code, so tests run the x86_64 build of the same sources under wine64;
# the shipped i686 binaries are checked without running them.
#
#   tolvane_wine_start RUN_DIR   sets WINEPREFIX etc., DISPLAY; starts Xvfb and the wineserver
#   tolvane_wine_stop            stops both again

TOLVANE_WINE_TEMPLATE="${TOLVANE_WINE_TEMPLATE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/wine64-template}"
export WINELOADER=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="

tolvane_wine() { "$WINELOADER" "$@"; }

_tolvane_prepare_template() {
  [ -f "$TOLVANE_WINE_TEMPLATE/.ready" ] && return 0
  echo "Preparing the Wine prefix template in $TOLVANE_WINE_TEMPLATE (once per machine)..."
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
}

tolvane_wine_stop() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "${TOLVANE_XVFB_PID:-}" ]; then
    kill "$TOLVANE_XVFB_PID" 2>/dev/null || true
    unset TOLVANE_XVFB_PID
  fi
}
