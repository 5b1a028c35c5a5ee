#!/usr/bin/env bash
# check_bundle_test.sh APP PLIST_DUMP VERSION: the bundle check passes the built bundle and
# refuses copies of it with one fault each, for the reason it should.
set -uo pipefail
app=${1%/}
dump=$2
version=$3
check=$(dirname "$0")/check_bundle.sh
failed=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A fresh copy of the good bundle at $tmp/NAME.
copy() {
  rm -rf "${tmp:?}"/*.app
  cp -a "$app" "$tmp/${1:-Halvorix Agent.app}"
  bundle="$tmp/${1:-Halvorix Agent.app}"
}

# shellcheck source=expect_refused.sh
source "$(dirname "$0")/expect_refused.sh"
refused() { expect_refused "$1" "$2" "$check" "$bundle" "$dump" "${3:-$version}"; }

copy
if ! out=$("$check" "$bundle" "$dump" "$version" 2>&1); then
  echo "FAIL: the check refused the bundle as built:" >&2
  echo "$out" >&2
  failed=1
fi

copy
refused "a bundle of another version than the build's" "CFBundleVersion = 'string $version', not 'string 9.9.9'" 9.9.9

copy
sed -i '/<key>LSUIElement<\/key>/{n;s/<true\/>/<false\/>/}' "$bundle/Contents/Info.plist"
refused "an app that would show in the Dock" "LSUIElement = 'bool false', not 'bool true'"

copy
sed -i '/<key>NSHighResolutionCapable<\/key>/,+1d' "$bundle/Contents/Info.plist"
refused "an Info.plist without NSHighResolutionCapable" "Info.plist has no NSHighResolutionCapable"

copy
sed -i 's/<string>halvorix-tray<\/string>/<string>Halvorix Agent<\/string>/' "$bundle/Contents/Info.plist"
refused "an Info.plist naming another program" "CFBundleExecutable = 'string Halvorix Agent', not 'string halvorix-tray'"

copy
head -c 300 "$app/Contents/Info.plist" >"$bundle/Contents/Info.plist"
refused "a cut-off Info.plist" "our property-list reader refuses Info.plist"

copy
printf 'APPL????\n' >"$bundle/Contents/PkgInfo"
refused "a PkgInfo with a line break" "Contents/PkgInfo is"

copy
llvm-lipo-14 -thin x86_64 -output "$tmp/thin" "$app/Contents/MacOS/halvorix-tray"
cp "$tmp/thin" "$bundle/Contents/MacOS/halvorix-tray"
refused "an Intel-only program" "is not a sound universal app"

copy
touch "$bundle/Contents/MacOS/halvorix-tray.new"
refused "a leftover file" "./Contents/MacOS/halvorix-tray.new"

copy "Halvorix.app"
refused "a bundle under another name" "named Halvorix.app, not Halvorix Agent.app"

exit $failed
