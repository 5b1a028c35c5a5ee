#!/usr/bin/env bash
# check_universal.sh FILE [agent|tray]: FILE holds exactly an x86_64 and an arm64 slice, each a
# sound macOS program by check_macho.sh (for the agent, the default, or the menu-bar app).
set -uo pipefail
file=$1
program=${2:-agent}
here=$(dirname "$0")
slices=$(llvm-lipo-14 -archs "$file" 2>&1) || { echo "check_universal: $file: $slices" >&2; exit 1; }
if [ "$(xargs -n1 <<<"$slices" | sort | xargs)" != "arm64 x86_64" ]; then
  echo "check_universal: $file: slices are '$slices', not x86_64 and arm64" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for arch in x86_64 arm64; do
  llvm-lipo-14 -thin "$arch" -output "$tmp/$arch" "$file" || { status=1; continue; }
  "$here/check_macho.sh" "$tmp/$arch" "$arch" "$program" || status=1
done
exit $status
