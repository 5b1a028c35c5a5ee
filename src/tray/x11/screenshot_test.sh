#!/usr/bin/env bash
# The real halvorix-tray in a real system tray: a virtual X display (Xvfb) with trayer as the
# tray host. For each level the test writes a status file, starts the app, finds its icon in
# the tray by its colour, opens the menu with a click, judges the menu by its pixels, and ends
# the app with "Hide this icon". Screenshots stay in OUTDIR.
#
#   screenshot_test.sh PROGRAM OUTDIR
#
# Exit 77 (skipped) when Xvfb, trayer or the X tools are missing: scripts/setup installs them.
set -euo pipefail

program=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
pixels="$here/pixels.py"

for tool in Xvfb trayer xdotool xwininfo import python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/setup installs xvfb, trayer, xdotool, x11-utils, imagemagick)"
    exit 77
  fi
done
if [ -e "/Library/Application Support/Halvorix/Status/status.json" ]; then
  echo "SKIPPED: this machine has a system status file, which the app would read instead of the test's"
  exit 77
fi

work=$(mktemp -d)
pids=()
# shellcheck source=virtual_tray.sh
source "$here/virtual_tray.sh"
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"
rm -f "$out"/*.png

fail() {
  echo "FAILED: $*"
  exit 1
}

start_virtual_tray "$work" || fail "no virtual tray"
echo "display $DISPLAY"
read -r panel_w panel_h panel_x panel_y < <(xwininfo -root -tree | sed -n 's/.*"panel": ("panel" "trayer")  \([0-9]*\)x\([0-9]*\)+\([0-9-]*\)+\([0-9-]*\).*/\1 \2 \3 \4/p')

# A live process to stand for the agent.
sleep 100000 &
agent=$!
pids+=("$agent")

home="$work/home"
status_dir="$home/Library/Application Support/Halvorix/Agent"
mkdir -p "$status_dir"

# The app's windows: "ID WIDTH HEIGHT X Y" (absolute position) for each window it owns.
app_windows() {
  xwininfo -root -tree 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-f]*\) "halvorix-tray": ("halvorix-tray" "halvorix-tray")  \([0-9]*\)x\([0-9]*\)+[0-9-]*+[0-9-]*  +\([0-9-]*\)+\([0-9-]*\).*/\1 \2 \3 \4 \5/p'
}
# The icon: an app window inside the panel.
icon_window() {
  app_windows | while read -r id w h x y; do
    if [ "$x" -ge "$panel_x" ] && [ "$y" -ge "$panel_y" ] && [ $((x + w)) -le $((panel_x + panel_w)) ] &&
      [ $((y + h)) -le $((panel_y + panel_h)) ]; then
      echo "$id $w $h $x $y"
    fi
  done
}
# The open menu: an app window larger than any icon.
menu_window() { app_windows | awk '$2 > 100 && $3 > 40' | head -n1; }

declare -A colour=([ok]=6D28D9 [attention]=F59E0B [stopped]=64748B)
declare -A menu_height

# colour_count SHOT LEVEL: the level's colour in the icon's box.
colour_count() { python3 "$pixels" colour "$1" "$icon_x" "$icon_y" "$icon_w" "$icon_h" "${colour[$2]}"; }

icon_shows() {
  local level=$1 shot="$work/icon.png"
  import -window root "$shot" 2>/dev/null || return 1
  [ "$(colour_count "$shot" "$level")" -ge 40 ]
}
icon_present() { [ -n "$(icon_window)" ]; }
menu_open() { [ -n "$(menu_window)" ]; }
app_gone() { ! kill -0 "$app" 2>/dev/null; }

now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
later=$(date -u -d '+4 hours' +%Y-%m-%dT%H:%M:%SZ)
write_status() {
  case $1 in
    ok) printf '{"state":"ok","version":"0.6.0","pid":%d,"server":"https://eu.halvorix.example","workspace":"Acme","last_sent_at":"%s","next_attempt_at":"%s","updated_at":"%s","scanner_on":true}\n' \
      "$agent" "$now" "$later" "$now" ;;
    attention) printf '{"state":"error","version":"0.6.0","pid":%d,"last_error":"Halvorix answered HTTP 401","last_sent_at":"%s","next_attempt_at":"%s","updated_at":"%s"}\n' \
      "$agent" "$now" "$later" "$now" ;;
    stopped) printf '{"state":"stopped","version":"0.6.0","pid":%d,"workspace":"Acme","updated_at":"%s","scanner_on":true}\n' \
      "$agent" "$now" ;;
  esac >"$status_dir/status.json.new"
  mv "$status_dir/status.json.new" "$status_dir/status.json"
}

for level in ok attention stopped; do
  echo "== $level"
  write_status "$level"
  HOME="$home" "$program" >"$work/app-$level.log" 2>&1 &
  app=$!
  pids+=("$app")

  wait_until 60 icon_present || fail "$level: no icon appeared in the tray"
  read -r _ icon_w icon_h icon_x icon_y < <(icon_window)
  wait_until 60 icon_shows "$level" || fail "$level: the icon in the tray does not show the $level colour"
  import -window root "$out/$level-icon.png"
  for other in ok attention stopped; do
    [ "$other" = "$level" ] && continue
    [ "$(colour_count "$out/$level-icon.png" "$other")" -lt 5 ] || fail "$level: the icon shows the $other colour"
  done

  if [ "$level" = ok ]; then
    # A second start while one runs ends at once with 0 and adds no icon.
    HOME="$home" timeout 60 "$program" >"$work/second.log" 2>&1 || fail "second instance: exit code $?"
    [ "$(icon_window | wc -l)" -eq 1 ] || fail "second instance: a second icon appeared"
  fi

  xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 1
  wait_until 60 menu_open || fail "$level: no menu opened on a click"
  read -r _ menu_w menu_h menu_x menu_y < <(menu_window)
  shot="$out/$level-menu.png"
  # The first frame of a new window may still be blank: wait for the text.
  menu_drawn() {
    import -window root "$shot" 2>/dev/null || return 1
    read -r light dark < <(python3 "$pixels" menu "$shot" "$menu_x" "$menu_y" "$menu_w" "$menu_h")
    [ "$light" -ge 60 ] && [ "$dark" -ge 1 ]
  }
  wait_until 60 menu_drawn || fail "$level: the menu shows no text on a light background ($light% light, $dark% dark)"
  echo "$level: icon ${icon_w}x${icon_h} at $icon_x,$icon_y; menu ${menu_w}x${menu_h}, $light% light, $dark% text"
  menu_height[$level]=$menu_h

  # "Hide this icon" is the last item: it ends the app with exit code 0.
  xdotool mousemove $((menu_x + 40)) $((menu_y + menu_h - 10)) click 1
  wait_until 60 app_gone || fail "$level: Hide this icon did not end the app"
  code=0
  wait "$app" || code=$?
  [ "$code" -eq 0 ] || fail "$level: the app ended with exit code $code: $(cat "$work/app-$level.log")"
  icon_gone() { ! icon_present; }
  wait_until 60 icon_gone || fail "$level: the icon stayed in the tray after the app ended"
done

# The 30-second refresh: the agent stops while the app runs, and the icon follows.
echo "== refresh"
write_status ok
HOME="$home" "$program" >"$work/app-refresh.log" 2>&1 &
app=$!
pids+=("$app")
wait_until 60 icon_present || fail "refresh: no icon appeared in the tray"
read -r _ icon_w icon_h icon_x icon_y < <(icon_window)
wait_until 60 icon_shows ok || fail "refresh: the icon does not show the ok colour"
write_status stopped
# Up to 30 seconds of waiting: look once a second, a screenshot costs some CPU.
stopped_after_a_second() { sleep 1 && icon_shows stopped; }
wait_until 120 stopped_after_a_second || fail "refresh: the icon did not turn to stopped after the status file changed"
import -window root "$out/refresh-stopped-icon.png"
kill "$app"

# Empty lines are hidden: the running view has four text lines, the failed one three (no
# scanner line), the stopped one two (neither last report nor scanner).
[ "${menu_height[ok]}" -gt "${menu_height[attention]}" ] && [ "${menu_height[attention]}" -gt "${menu_height[stopped]}" ] ||
  fail "menu heights ok ${menu_height[ok]}, attention ${menu_height[attention]}, stopped ${menu_height[stopped]}: hidden lines still take room"
echo "PASSED: screenshots in $out"
