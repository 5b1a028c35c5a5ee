#!/usr/bin/env bash
# check_objc_availability_test.sh SOURCE_ROOT: the availability check passes the real backend,
# list and stubs, and refuses each of them changed in one way that would break the app on an
# older Mac or leave the list stale, for the reason it should.
set -uo pipefail
root=$1
check=$(dirname "$0")/check_objc_availability.py
failed=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A copy of what the check reads, as the tree has it.
fresh() {
  rm -rf "$tmp/root"
  mkdir -p "$tmp/root/src/tray" "$tmp/root/cmake/macos"
  cp -r "$root/src/tray/appkit" "$tmp/root/src/tray/"
  cp -r "$root/cmake/macos/stubs" "$root/cmake/macos/objc-availability.txt" "$tmp/root/cmake/macos/"
}

# shellcheck source=expect_refused.sh
source "$(dirname "$0")/expect_refused.sh"
refused() { expect_refused "$1" "$2" python3 "$check" "$tmp/root"; }

fresh
if ! out=$(python3 "$check" "$tmp/root" 2>&1); then
  echo "FAIL: the check refused the backend as it is:" >&2
  echo "$out" >&2
  failed=1
fi

fresh
cat >>"$tmp/root/src/tray/appkit/foundation.cpp" <<'EOF'
namespace halvorix::tray::objc {
void badge(id item) { send(item, sel("setBadge:"
                                    "animated:"), static_cast<id>(nullptr), YES); }
}  // namespace halvorix::tray::objc
EOF
refused "a selector missing from the list (split over two literals)" \
  "the backend uses selector setBadge:animated:, which the list does not have"

fresh
cat >>"$tmp/root/src/tray/appkit/foundation.cpp" <<'EOF'
namespace halvorix::tray::objc {
Class symbols() { return objc_getClass("NSImageSymbolConfiguration"); }
}  // namespace halvorix::tray::objc
EOF
refused "a class looked up directly through the runtime" \
  "the backend uses class NSImageSymbolConfiguration, which the list does not have"

fresh
sed -i 's/^\(selector *button  *\)10\.10 /\113.0  /' "$tmp/root/cmake/macos/objc-availability.txt"
refused "a selector newer than macOS 12" "selector button needs macOS 13.0, newer than 12.0"

fresh
echo "selector    removeAllItems  10.0  NSMenu  appkit/nsmenu/removeallitems()" >>"$tmp/root/cmake/macos/objc-availability.txt"
refused "a listed selector the backend does not send" \
  "selector removeAllItems is listed but the backend does not send it"

fresh
sed -i 's/objc_registerClassPair(made);/objc::class_addMethod(made, sel("menuWillOpen:"), nullptr, "v@:@");\n  &/' \
  "$tmp/root/src/tray/appkit/appkit_menu_bar.cpp"
grep -q menuWillOpen "$tmp/root/src/tray/appkit/appkit_menu_bar.cpp" || echo "FAIL: could not add a method to the copy" >&2
refused "a method of the app's own class missing from the list" \
  "the backend adds the method menuWillOpen:, which the list does not have as own"

fresh
sed -i 's/\[ _NSEventTrackingRunLoopMode \]/[ _NSApp, _NSEventTrackingRunLoopMode ]/' \
  "$tmp/root/cmake/macos/stubs/Frameworks/AppKit.framework/AppKit.tbd"
refused "a stub symbol missing from the list" "AppKit.tbd exports _NSApp, which the list does not have"

fresh
python3 - "$tmp/root/cmake/macos/stubs/libobjc.tbd" <<'EOF'
import re, sys
path = sys.argv[1]
text = open(path).read()
text = text.replace("_objc_registerClassPair,", "_objc_registerClassPair, _objc_msgSend_stret,")
text = re.sub(r"  - targets: *\[ x86_64-macos \]\n *symbols: *\[ _objc_msgSend_stret \]\n", "", text)
open(path, "w").write(text)
EOF
refused "objc_msgSend_stret exported for arm64" "libobjc.tbd exports _objc_msgSend_stret for arm64"

fresh
sed -i 's/^\(data *NSDefaultRunLoopMode  *10\.0  *\)Foundation /\1AppKit     /' "$tmp/root/cmake/macos/objc-availability.txt"
refused "a data symbol stubbed in another library than the list says" \
  "Foundation.tbd exports _NSDefaultRunLoopMode, which the list says is in AppKit"

exit $failed
