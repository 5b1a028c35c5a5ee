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

# shellcheck source=expect_refused.sh
source "$(dirname "$0")/expect_refused.sh"

expect_refused "a Linux program" "not a Mach-O file" "$check" "$linux" x86_64
expect_refused "a Mach-O loading a made-up library" "loads /usr/lib/libmadeup.dylib" "$check" "$foreign" x86_64
expect_refused "a Mach-O loading a made-up library" "_madeup_answer (from libmadeup)" "$check" "$foreign" x86_64
expect_refused "an x86_64 Mach-O checked as arm64" "CPU type is X86_64, not ARM64" "$check" "$foreign" arm64
if ! out=$("$check" "$arm64" arm64 2>&1); then
  echo "FAIL: the check refused the arm64 program itself:" >&2
  echo "$out" >&2
  failed=1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$arm64" "$tmp/changed"
printf 'X' | dd of="$tmp/changed" bs=1 seek=70000 conv=notrunc status=none
expect_refused "an arm64 program changed after signing" "does not match its hash" "$check" "$tmp/changed" arm64
exit $failed
