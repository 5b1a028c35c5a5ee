#!/usr/bin/env bash
# check_macho_test.sh LINUX_PROGRAM FOREIGN_MACHO ARM64_PROGRAM: the Mach-O check refuses a Linux
# program, a Mach-O that loads a library no Mac has, and an arm64 program changed after it was
# signed, each for the reason it should; the arm64 program itself passes.
set -uo pipefail
check=$(dirname "$0")/check_macho.sh
linux=$1
foreign=$2
arm64=$3
failed=0

expect_refused() {
  local what=$1 file=$2 arch=$3 reason=$4 out
  if out=$("$check" "$file" "$arch" 2>&1); then
    echo "FAIL: the check passed $what" >&2
    failed=1
  elif ! grep -qF "$reason" <<<"$out"; then
    echo "FAIL: the check refused $what without saying \"$reason\":" >&2
    echo "$out" >&2
    failed=1
  else
    echo "ok: $what refused: $(grep -F "$reason" <<<"$out" | head -n1)"
  fi
}

expect_refused "a Linux program" "$linux" x86_64 "not a Mach-O file"
expect_refused "a Mach-O loading a made-up library" "$foreign" x86_64 "loads /usr/lib/libmadeup.dylib"
expect_refused "a Mach-O loading a made-up library" "$foreign" x86_64 "_madeup_answer (from libmadeup)"
expect_refused "an x86_64 Mach-O checked as arm64" "$foreign" arm64 "CPU type is X86_64, not ARM64"
if ! out=$("$check" "$arm64" arm64 2>&1); then
  echo "FAIL: the check refused the arm64 program itself:" >&2
  echo "$out" >&2
  failed=1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$arm64" "$tmp/changed"
printf 'X' | dd of="$tmp/changed" bs=1 seek=70000 conv=notrunc status=none
expect_refused "an arm64 program changed after signing" "$tmp/changed" arm64 "does not match its hash"
exit $failed
