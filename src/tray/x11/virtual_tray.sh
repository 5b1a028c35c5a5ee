# Sourced by the scripts that show the menu-bar app without a desktop: a virtual X display
# (Xvfb) with a system-tray host (trayer) across its top right.
#
#   start_virtual_tray WORKDIR   exports DISPLAY and XDG_RUNTIME_DIR; adds the servers' process
#                                ids to the array pids; returns 1 with a message on failure
#   wait_until SECONDS CMD...    polls CMD until it succeeds (generous limits, no fixed sleeps)
#   stop_started                 ends every process in pids and waits for each

wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

tray_panel_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")'; }

start_virtual_tray() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 480x320x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  display_known() { [ -s "$work/display" ]; }
  if ! wait_until 60 display_known; then
    echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 40 \
    --transparent false --tint 0xffffff --SetDockType true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  if ! wait_until 60 tray_panel_shown; then
    echo "trayer did not show its panel: $(cat "$work/trayer.log" "$work/xvfb.log")" >&2
    return 1
  fi
}

stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # A server still shutting down would remove the socket of the next one started.
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
