#!/usr/bin/env bash
# check_bundle.sh APP PLIST_DUMP VERSION: APP is the menu-bar app's bundle as macOS and the
# launch agent expect it: named "Halvorix Agent.app"; Contents/Info.plist read alike by our own
# property-list reader (PLIST_DUMP, tests/macos/plist_dump.cpp) and by libplist's plistutil, with
# the keys a menu-bar-only app needs and VERSION as both versions; Contents/PkgInfo; and
# Contents/MacOS/halvorix-tray, a universal program that check_universal.sh passes. Prints every
# fault and exits 1 if there is one.
set -uo pipefail
app=${1%/}
dump=$2
version=$3
here=$(dirname "$0")
faults=0
fault() {
  echo "check_bundle: $app: $*" >&2
  faults=$((faults + 1))
}
[ -d "$app" ] || { fault "no such folder"; exit 1; }
[ "$(basename "$app")" = "Halvorix Agent.app" ] || fault "named $(basename "$app"), not Halvorix Agent.app"
contents=$app/Contents
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Nothing but the three files: a leftover would be sealed into a signature made later.
extra=$(cd "$app" && find . -mindepth 1 ! -path ./Contents ! -path ./Contents/Info.plist ! -path ./Contents/PkgInfo \
  ! -path ./Contents/MacOS ! -path ./Contents/MacOS/halvorix-tray | sort)
[ -z "$extra" ] || fault "holds more than Info.plist, PkgInfo and MacOS/halvorix-tray:"$'\n'"$extra"

plist=$contents/Info.plist
if [ ! -f "$plist" ]; then
  fault "has no Contents/Info.plist"
elif ! ours=$("$dump" "$plist" 2>&1); then
  fault "our property-list reader refuses Info.plist: $ours"
elif ! plistutil -i "$plist" -f bin -o "$tmp/Info.bin" >"$tmp/plistutil.out" 2>&1 || [ ! -s "$tmp/Info.bin" ]; then
  fault "plistutil cannot read Info.plist: $(cat "$tmp/plistutil.out")"
else
  # plistutil writes what it understood back as XML: our reader must find the same in it.
  plistutil -i "$tmp/Info.bin" -f xml -o "$tmp/Info.xml"
  if ! theirs=$("$dump" "$tmp/Info.xml" 2>&1); then
    fault "our reader refuses plistutil's copy of Info.plist: $theirs"
  elif [ "$ours" != "$theirs" ]; then
    fault "our reader and plistutil read Info.plist differently:"$'\n'"$(diff <(echo "$ours") <(echo "$theirs"))"
  fi
  expect() {
    local key=$1 want=$2 got
    got=$(awk -F'\t' -v key="$key" '$1 == key { print $2 "\t" $3 }' <<<"$ours")
    if [ -z "$got" ]; then
      fault "Info.plist has no $key"
    elif [ "$got" != "$want" ]; then
      fault "Info.plist has $key = '${got//$'\t'/ }', not '${want//$'\t'/ }'"
    fi
  }
  expect CFBundleExecutable $'string\thalvorix-tray'
  expect CFBundleIdentifier $'string\tcom.halvorix.agent.tray'
  expect CFBundleInfoDictionaryVersion $'string\t6.0'
  expect CFBundleName $'string\tHalvorix Agent'
  expect CFBundlePackageType $'string\tAPPL'
  expect CFBundleShortVersionString $'string\t'"$version"
  expect CFBundleVersion $'string\t'"$version"
  expect LSMinimumSystemVersion $'string\t12.0'
  # A menu-bar app only: never in the Dock or the app switcher.
  expect LSUIElement $'bool\ttrue'
  expect NSHighResolutionCapable $'bool\ttrue'
fi

if [ ! -f "$contents/PkgInfo" ]; then
  fault "has no Contents/PkgInfo"
elif [ "$(cat "$contents/PkgInfo")" != 'APPL????' ] || [ "$(stat -c %s "$contents/PkgInfo")" != 8 ]; then
  fault "Contents/PkgInfo is '$(head -c 40 "$contents/PkgInfo")', not the 8 bytes APPL????"
fi

program=$contents/MacOS/halvorix-tray
if [ ! -f "$program" ]; then
  fault "has no Contents/MacOS/halvorix-tray"
else
  [ -x "$program" ] || fault "Contents/MacOS/halvorix-tray is not executable"
  "$here/check_universal.sh" "$program" tray || fault "Contents/MacOS/halvorix-tray is not a sound universal app"
fi

[ "$faults" -eq 0 ] || exit 1
echo "check_bundle: $app: Info.plist ($(wc -l <<<"$ours") keys, read alike by plistutil), PkgInfo, universal halvorix-tray"
