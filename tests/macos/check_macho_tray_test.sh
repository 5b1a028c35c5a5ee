#!/usr/bin/env bash
# check_macho_tray_test.sh NO_APPKIT STRET_ARM64 STRET_X86_64 AGENT_X86_64 TRAY_ARM64: the Mach-O
# check, for the menu-bar app, refuses a program that looks classes up without loading AppKit and
# an arm64 program that refers to objc_msgSend_stret, each for the reason it should; it accepts
# objc_msgSend_stret on x86_64; and it tells the agent and the app apart.
set -uo pipefail
check=$(dirname "$0")/check_macho.sh
no_appkit=$1
stret_arm64=$2
stret_x86_64=$3
agent=$4
tray_arm64=$5
failed=0

# shellcheck source=expect_refused.sh
source "$(dirname "$0")/expect_refused.sh"

expect_refused "an app that does not load AppKit" "does not load /System/Library/Frameworks/AppKit.framework/Versions/C/AppKit" \
  "$check" "$no_appkit" x86_64 tray
expect_refused "an arm64 app that calls objc_msgSend_stret" "refers to _objc_msgSend_stret, which arm64's libobjc does not have" \
  "$check" "$stret_arm64" arm64 tray
if out=$("$check" "$stret_x86_64" x86_64 tray 2>&1); then
  : # also refused for not loading Foundation: only the reason matters here
fi
if grep -qF "objc_msgSend_stret" <<<"$out"; then
  echo "FAIL: the check refused objc_msgSend_stret on x86_64, where it exists:" >&2
  echo "$out" >&2
  failed=1
fi
expect_refused "the agent checked as the menu-bar app" "loads /usr/lib/libcurl.4.dylib, which is not one of" \
  "$check" "$agent" x86_64 tray
expect_refused "the menu-bar app checked as the agent" "loads /usr/lib/libobjc.A.dylib, which is not one of" \
  "$check" "$tray_arm64" arm64 agent
exit $failed
