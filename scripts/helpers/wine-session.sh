# Sourced by the Wine test scripts: a virtual display and a Wine prefix for Windows programs.
#
#   start_wine_session DIR [WM]   starts Xvfb (and the window manager WM when given, for
#                                 minimising and restoring) and one wineserver for the whole
#                                 run, with the prefix DIR/wineprefix; everything stops when the
#                                 calling script exits

stop_wine_session() {
  wineserver -k 2>/dev/null || true
  local pid
  for pid in "${wine_session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}

start_wine_session() {
  local dir=$1 window_manager=${2:-}
  wine_session_pids=()
  trap stop_wine_session EXIT
  mkdir -p "$dir/wineprefix"
  export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

  # -noreset: the display outlives its clients coming and going.
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
  wine_session_pids+=($!)
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$dir/display")
  if [[ -n $window_manager ]]; then
    "$window_manager" >/dev/null 2>&1 &
    wine_session_pids+=($!)
  fi

  # One server for the whole run: the HARDWARE key is rebuilt when a server starts.
  wineserver -p 2>/dev/null
  wine wineboot -i >/dev/null 2>&1
}
