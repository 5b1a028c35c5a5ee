#!/usr/bin/env bash
# Writes COUNT generated application bundles into the tree ROOT (a simulated Mac's root):
#
#   gen_apps.sh ROOT COUNT
#
# Bundle i (1-based) is "Generated App NNNN" (NNNN = i with four digits), version 1.i, identifier
# com.example.generated.NNNN. Every sixth one lies in /Users/anna/Applications (scope "user"), of
# the rest every third in the sub-folder /Applications/Suite, the others in /Applications. Even
# numbers get a binary Info.plist (made with plistutil), odd numbers an XML one.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: gen_apps.sh ROOT COUNT" >&2; exit 2; }
root=$1
count=$2
for ((i = 1; i <= count; i++)); do
  n=$(printf '%04d' "$i")
  if ((i % 6 == 0)); then
    folder="$root/Users/anna/Applications"
  elif ((i % 3 == 1)); then
    folder="$root/Applications/Suite"
  else
    folder="$root/Applications"
  fi
  contents="$folder/Generated App $n.app/Contents"
  mkdir -p "$contents/MacOS"
  xml="$contents/Info.plist"
  ((i % 2 == 0)) && xml="$contents/Info.xml"
  cat >"$xml" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Generated App $n</string>
	<key>CFBundleIdentifier</key>
	<string>com.example.generated.$n</string>
	<key>CFBundleName</key>
	<string>Generated App $n</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>1.$i</string>
	<key>CFBundleVersion</key>
	<string>$i</string>
	<key>LSMinimumSystemVersion</key>
	<string>11.0</string>
</dict>
</plist>
PLIST
  if ((i % 2 == 0)); then
    plistutil -i "$xml" -f bin -o "$contents/Info.plist" >/dev/null
    rm "$xml"
  fi
done
