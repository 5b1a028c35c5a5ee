#!/usr/bin/env bash
# The AppKit backend with the real shell, on GNUstep under a virtual X display (Xvfb) with a
# private gdnc. For each status-file case the menu is read back through the Objective-C runtime
# (tray_gnustep_probe) and compared line by line: titles, order, separators, enabled states,
# tooltips, and the status item's tooltip and picture. Clicks go through the menu's own
# performActionForItemAtIndex: to the shell; links start a fake opener. The 30-second refresh
# must follow a changed status file, hidden lines must come back in their place, and a second
# instance of the real app must end at once with 0. Screenshots of each menu stay in OUTDIR.
#
#   gnustep_test.sh PROBE TRAY OUTDIR VERSION DEFAULT_SERVER WEBSITE
#
# Exit 77 (skipped) without GNUstep or Xvfb; HALVORIX_REQUIRE_GNUSTEP=1 makes that a failure.
set -euo pipefail

probe=$1
tray=$2
out=$3
version=$4
default_server=$5
website=$6
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  if [ "${HALVORIX_REQUIRE_GNUSTEP:-0}" = 1 ]; then
    echo "FAILED: $* (HALVORIX_REQUIRE_GNUSTEP=1)"
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}
[ -n "$probe" ] && [ -x "$probe" ] && [ -x "$tray" ] ||
  skip "not built against GNUstep (scripts/setup installs libgnustep-gui-dev and gnustep-back0.29)"
for tool in Xvfb gdnc import convert; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs xvfb, gnustep-base-runtime, imagemagick)"
done
[ -e "/Library/Application Support/Halvorix/Status/status.json" ] &&
  skip "this machine has a system status file, which the app would read instead of the test's"

work=$(mktemp -d)
pids=()
# shellcheck source=../../x11/virtual_tray.sh
source "$here/../../x11/virtual_tray.sh"  # wait_until, stop_started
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

# A display of our own, a home of our own (GNUstep keeps its defaults there) and local times in UTC.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display_known() { [ -s "$work/display" ]; }
wait_until 60 display_known || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" TZ=UTC XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
# The app would otherwise start a gdnc of its own that outlives it.
gdnc --no-fork >"$work/gdnc.log" 2>&1 &
pids+=($!)
echo "display $DISPLAY, gdnc $!"

# A live process to stand for the agent, and the pid of one that has ended.
sleep 100000 &
agent=$!
pids+=("$agent")
true &
dead=$!
wait "$dead"

status_dir="$HOME/Library/Application Support/Halvorix/Agent"
mkdir -p "$status_dir"
today=$(date -u +%Y-%m-%d)T00:00:00Z
later=$(date -u -d '+4 hours' +%Y-%m-%dT%H:%M:%SZ)
custom_server=https://eu.halvorix.example

write_status() {
  local file="$status_dir/status.json"
  case $1 in
    none) rm -f "$file" && return ;;
    dead) printf '{"state":"ok","version":"0.6.0","pid":%d,"server":"%s","workspace":"Acme","last_sent_at":"%s","next_attempt_at":"%s","updated_at":"%s","scanner_on":true}\n' \
      "$dead" "$custom_server" "$today" "$later" "$today" ;;
    ok) printf '{"state":"ok","version":"0.6.0","pid":%d,"server":"%s","workspace":"Acme","last_sent_at":"%s","next_attempt_at":"%s","updated_at":"%s"}\n' \
      "$agent" "$custom_server" "$today" "$later" "$today" ;;
    ok-scanner) printf '{"state":"ok","version":"0.6.0","pid":%d,"server":"%s","workspace":"Acme","last_sent_at":"%s","next_attempt_at":"%s","updated_at":"%s","scanner_on":true,"last_scan_at":"%s"}\n' \
      "$agent" "$custom_server" "$today" "$later" "$today" "$today" ;;
    attention-scanner) printf '{"state":"error","version":"0.6.0","pid":%d,"last_error":"Halvorix answered HTTP 401","last_sent_at":"%s","next_attempt_at":"%s","updated_at":"%s","scanner_on":true}\n' \
      "$agent" "$today" "$later" "$today" ;;
    attention) printf '{"state":"error","version":"0.6.0","pid":%d,"server":"%s","last_error":"could not reach Halvorix at %s: timeout","next_attempt_at":"%s","updated_at":"%s"}\n' \
      "$agent" "$custom_server" "$custom_server" "$later" "$today" ;;
    not-enrolled) printf '{"state":"not_enrolled","version":"0.6.0","pid":%d,"next_attempt_at":"%s","updated_at":"%s","scanner_on":true}\n' \
      "$agent" "$later" "$today" ;;
    stopped) printf '{"state":"stopped","version":"0.6.0","pid":%d,"server":"%s","workspace":"Acme","updated_at":"%s","scanner_on":true}\n' \
      "$agent" "$custom_server" "$today" ;;
    *) fail "no status case $1" ;;
  esac >"$file.new"
  mv "$file.new" "$file"
}

host=${website#*://}
host=${host%%/*}
about="Halvorix Agent $version · $host"
tab=$'\t'
scanner_tip="This computer finds the devices on your office network for Halvorix. An administrator switched it on."

# The menu as read back: the status item's line, then one line per menu line.
menu() {
  local tooltip=$1
  shift
  echo "status${tab}${tab}${tooltip}${tab}image 18x18${tab}template ${template}"
  local line
  for line in "$@"; do
    case $line in
      scanner:*) echo "item${tab}disabled${tab}${line#scanner:}${tab}${scanner_tip}" ;;
      *) echo "item${tab}disabled${tab}${line}${tab}" ;;
    esac
  done
  cat <<MENU
separator
item${tab}enabled${tab}Open Halvorix${tab}Open your Halvorix workspace in the browser
item${tab}enabled${tab}What does this agent do?${tab}What the agent reads, and what it never does
separator
item${tab}enabled${tab}${about}${tab}
separator
item${tab}enabled${tab}Hide this icon${tab}The agent keeps running. The icon comes back at your next sign-in.
end
MENU
}

expected_menu() {
  local not_running=("Halvorix Agent is not running" "Ask your IT provider to check the Halvorix Agent service")
  local failed="Halvorix Agent: the last report did not go through"
  case $1 in
    none | dead | stopped) menu "Halvorix Agent: not running" "${not_running[@]}" ;;
    ok) menu "Halvorix Agent: reporting to Acme" "Halvorix Agent is running" "Reporting to Acme" \
      "Last report: today at 00:00" ;;
    ok-scanner) menu "Halvorix Agent: reporting to Acme" "Halvorix Agent is running" "Reporting to Acme" \
      "Last report: today at 00:00" "scanner:Network scanner on: today at 00:00" ;;
    attention-scanner) menu "$failed" "$failed" "This computer was removed from Halvorix. Enrol it again." \
      "Last report: today at 00:00" "scanner:Network scanner on: no scan sent yet" ;;
    attention) menu "$failed" "$failed" "Could not reach Halvorix. It will try again." "No report sent yet" ;;
    not-enrolled) menu "Halvorix Agent: not enrolled yet" "Halvorix Agent: not enrolled yet" \
      "Enrol it with a token from Admin > Device agents" "scanner:Network scanner on: no scan sent yet" ;;
  esac
}

# The opener the app starts for links: it only writes down the address it was given.
opener="$work/opener"
cat >"$opener" <<OPENER
#!/bin/sh
printf '%s\n' "\$1" >"$work/opened.\$\$.tmp" && mv "$work/opened.\$\$.tmp" "$work/opened.\$\$"
OPENER
chmod +x "$opener"
opened_count() { find "$work" -maxdepth 1 -name 'opened.*' ! -name '*.tmp' | wc -l; }

# GNUstep's images either have no template flag or must carry it.
template=$("$probe" dump quit 2>/dev/null | sed -n 's/^status.*template \([a-z]*\)$/\1/p' | head -n1)
case $template in
  yes | unknown) echo "template flag of the icon: $template" ;;
  *) fail "the status item's picture reads template '$template'" ;;
esac

# GNUstep puts the displayed menu at the top left: wait until text shows there (anti-aliased
# text has many shades; the empty screen and a blank frame have one or two).
screen_drawn() {
  import -window root "$1" 2>/dev/null || return 1
  [ "$(convert "$1" -crop 240x240+0+0 +repage -format '%k' info:)" -gt 20 ]
}

# run_case CASE LABEL CLICK=ADDRESS...: the menu of the case, its screenshot, a click on each
# given item with the address it must open, then "Hide this icon", which must end the app with 0.
run_case() {
  local case=$1 label=$2
  shift 2
  echo "== $label"
  write_status "$case"
  rm -f "$work"/opened.* "$work/shot-$label"
  local steps=(dump display await-file "$work/shot-$label" close) expected clicks=() addresses=() pair
  expected="$(expected_menu "$case")"$'\n'"displayed"$'\n'"closed"
  for pair in "$@"; do
    clicks+=("${pair%%=*}")
    addresses+=("${pair#*=}")
    steps+=(click "${pair%%=*}")
    expected+=$'\n'"clicked ${pair%%=*}"$'\n'"open ${pair#*=}"
  done
  steps+=(click "Hide this icon" await-file "$work/never")
  expected+=$'\n'"clicked Hide this icon"$'\n'"exit 0"

  "$probe" -opener "$opener" "${steps[@]}" >"$work/$label.out" 2>"$work/$label.err" &
  local app=$!
  pids+=("$app")
  displayed() { grep -qx displayed "$work/$label.out"; }
  wait_until 60 displayed || fail "$label: the menu was not displayed: $(cat "$work/$label.out" "$work/$label.err")"
  local shot="$out/$label-menu.png"
  wait_until 30 screen_drawn "$shot" || fail "$label: nothing drawn on the screen"
  touch "$work/shot-$label"

  local code=0
  exited() { ! kill -0 "$app" 2>/dev/null; }
  wait_until 120 exited || fail "$label: Hide this icon did not end the app: $(cat "$work/$label.out")"
  wait "$app" || code=$?
  if [ "$(cat "$work/$label.out")" != "$expected" ]; then
    diff <(echo "$expected") "$work/$label.out" || true
    fail "$label: the menu or the clicks differ (above: - expected, + read back); stderr: $(cat "$work/$label.err")"
  fi
  [ "$code" -eq 0 ] || fail "$label: exit code $code"

  # Each link started the opener with its address.
  all_opened() { [ "$(opened_count)" -ge "${#addresses[@]}" ]; }
  wait_until 30 all_opened || fail "$label: the opener ran $(opened_count) times, not ${#addresses[@]}"
  local want got
  want=$(printf '%s\n' "${addresses[@]}" | sed '/^$/d' | sort)
  got=$(find "$work" -maxdepth 1 -name 'opened.*' ! -name '*.tmp' -exec cat {} + 2>/dev/null | sort)
  [ "$want" = "$got" ] || fail "$label: the opener got '$got', not '$want'"
  echo "$label: menu as expected, ${#clicks[@]} links opened, Hide ended the app with 0"
}

help="$website/download#what-it-reads"
run_case none no-status-file "Open Halvorix=$default_server" "What does this agent do?=$help"
run_case dead dead-writer "Open Halvorix=$custom_server"
run_case ok ok "Open Halvorix=$custom_server" "What does this agent do?=$help" "$about=$website"
run_case ok-scanner ok-scanner "$about=$website"
run_case attention-scanner attention-scanner "Open Halvorix=$default_server"
run_case attention attention "Open Halvorix=$custom_server"
run_case not-enrolled not-enrolled "What does this agent do?=$website/download#install"
run_case stopped stopped-scanner "Open Halvorix=$custom_server"

# The refresh: the agent stops while the app runs (two lines leave the menu), then reports
# again (both come back, in their places). Each change must show within one 30-second period
# of the file's change; 90 seconds leave room for a busy machine.
echo "== refresh"
write_status ok-scanner
"$probe" dump await-file "$work/go-1" await-change 90 await-file "$work/go-2" await-change 90 quit \
  >"$work/refresh.out" 2>"$work/refresh.err" &
app=$!
pids+=("$app")
dumps() { grep -c '^end$' "$work/refresh.out" || true; }
first_dump() { [ "$(dumps)" -ge 1 ]; }
wait_until 60 first_dump || fail "refresh: no menu: $(cat "$work/refresh.out" "$work/refresh.err")"

# Meanwhile a second instance of the real app ends at once with 0.
code=0
timeout 60 "$tray" >"$work/second.log" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "second instance: exit code $code: $(cat "$work/second.log")"
kill -0 "$app" 2>/dev/null || fail "the first instance ended when the second started"

for step in 1 2; do
  [ "$step" = 1 ] && write_status stopped || write_status ok-scanner
  changed_at=$SECONDS
  touch "$work/go-$step"
  changed() { [ "$(dumps)" -ge $((step + 1)) ]; }
  wait_until 90 changed || fail "refresh: the menu did not follow the status file: $(cat "$work/refresh.out")"
  echo "refresh $step: the menu changed $((SECONDS - changed_at)) s after the file"
done
exited() { ! kill -0 "$app" 2>/dev/null; }
wait_until 60 exited || fail "refresh: quit did not end the app"
code=0
wait "$app" || code=$?
expected="$(expected_menu ok-scanner)"$'\n'"awaiting a change"$'\n'"$(expected_menu stopped)"$'\n'"awaiting a change"$'\n'"$(expected_menu ok-scanner)"$'\n'"exit 0"
if [ "$(cat "$work/refresh.out")" != "$expected" ]; then
  diff <(echo "$expected") "$work/refresh.out" || true
  fail "refresh: the menus differ (above: - expected, + read back)"
fi
[ "$code" -eq 0 ] || fail "refresh: exit code $code"
echo "PASSED: screenshots in $out"
