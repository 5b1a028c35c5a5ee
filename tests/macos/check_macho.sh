#!/usr/bin/env bash
# check_macho.sh FILE ARCH [agent|tray]: checks that FILE is a macOS program for ARCH (x86_64 or
# arm64) that runs on macOS 12 and later and needs nothing but what every Mac has: for the agent
# (the default) libSystem, libcurl and libxml2; for the menu-bar app libSystem, the Objective-C
# runtime, Foundation and AppKit. Read with llvm's Mach-O tools (Debian's llvm package); prints
# every fault found and exits 1 if there is one.
set -uo pipefail
file=$1
arch=$2
program=${3:-agent}
faults=0
fault() {
  echo "check_macho: $file: $*" >&2
  faults=$((faults + 1))
}

case "$arch" in
  x86_64) cputype=X86_64 ;;
  arm64) cputype=ARM64 ;;
  *) echo "usage: check_macho.sh FILE x86_64|arm64 [agent|tray]" >&2; exit 2 ;;
esac
appkit=/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit
foundation=/System/Library/Frameworks/Foundation.framework/Versions/C/Foundation
case "$program" in
  agent)
    allowed=(/usr/lib/libSystem.B.dylib /usr/lib/libcurl.4.dylib /usr/lib/libxml2.2.dylib /usr/lib/libc++.1.dylib)
    required=(/usr/lib/libSystem.B.dylib /usr/lib/libcurl.4.dylib /usr/lib/libxml2.2.dylib)
    bound='libSystem|libcurl|libxml2|libc\+\+'
    ;;
  tray)
    # AppKit's classes are looked up by name: without AppKit loaded they do not exist.
    allowed=(/usr/lib/libSystem.B.dylib /usr/lib/libobjc.A.dylib "$foundation" "$appkit" /usr/lib/libc++.1.dylib)
    required=(/usr/lib/libSystem.B.dylib /usr/lib/libobjc.A.dylib "$foundation" "$appkit")
    bound='libSystem|libobjc|Foundation|AppKit|libc\+\+'
    ;;
  *) echo "usage: check_macho.sh FILE x86_64|arm64 [agent|tray]" >&2; exit 2 ;;
esac
[ -f "$file" ] || { fault "no such file"; exit 1; }

if ! headers=$(llvm-objdump --macho --private-headers "$file" 2>&1) || ! grep -q '^Mach header' <<<"$headers"; then
  fault "not a Mach-O file: $(head -n1 <<<"$headers")"
  exit 1
fi

# The header: magic, cputype, cpusubtype, caps, filetype, ncmds, sizeofcmds, flags...
read -r magic cpu _ _ filetype _ _ flags <<<"$(awk '/^ *magic cputype/ { getline; print; exit }' <<<"$headers")"
[ "$magic" = MH_MAGIC_64 ] || fault "magic is $magic, not MH_MAGIC_64 (a universal file must be checked slice by slice)"
[ "$cpu" = "$cputype" ] || fault "CPU type is $cpu, not $cputype"
[ "$filetype" = EXECUTE ] || fault "file type is $filetype, not EXECUTE"
# Two-level names: every symbol is bound to the library named below, not searched for at run time.
grep -qw TWOLEVEL <<<"$flags" || fault "not linked with two-level names (flags: $flags)"

# The value of KEY inside every load command CMD, one per line.
field() {
  awk -v cmd="$1" -v key="$2" '
    $1 == "cmd" { inside = ($2 == cmd) }
    inside && $1 == key { print $2 }' <<<"$headers"
}

platforms=$(field LC_BUILD_VERSION platform)
minos=$(field LC_BUILD_VERSION minos)
[ "$platforms" = macos ] || fault "LC_BUILD_VERSION platform is '${platforms//$'\n'/ }', not macos"
[ "$minos" = 12.0 ] || fault "LC_BUILD_VERSION minos is '${minos//$'\n'/ }', not 12.0"

libraries=$(for cmd in LC_LOAD_DYLIB LC_LOAD_WEAK_DYLIB LC_REEXPORT_DYLIB LC_LAZY_LOAD_DYLIB LC_LOAD_UPWARD_DYLIB; do
  field "$cmd" name
done)
while read -r library; do
  [ -n "$library" ] || continue
  [[ " ${allowed[*]} " == *" $library "* ]] || fault "loads $library, which is not one of ${allowed[*]}"
done <<<"$libraries"
for library in "${required[@]}"; do
  grep -qxF "$library" <<<"$libraries" || fault "does not load $library"
done
grep -q 'cmd LC_LOAD_DYLINKER' <<<"$headers" || fault "has no LC_LOAD_DYLINKER"

# Every undefined symbol names the library it is bound to, and that library is one of the above.
if ! undefined=$(llvm-nm -m --undefined-only "$file" 2>&1); then
  fault "llvm-nm could not read the symbols: $undefined"
fi
unbound=$(grep -vE "\\(from ($bound)\\)\$" <<<"$undefined" | grep -v '^$')
[ -z "$unbound" ] || fault "undefined symbols not bound to an allowed library:"$'\n'"$unbound"
# arm64's runtime has no objc_msgSend_stret (structs come back through objc_msgSend there): a
# program that refers to it would not even start.
if [ "$arch" = arm64 ] && grep -qw _objc_msgSend_stret <<<"$undefined"; then
  fault "refers to _objc_msgSend_stret, which arm64's libobjc does not have"
fi

# Apple silicon runs only signed code: at least the ad-hoc signature the linker writes, whose
# page hashes must match the file as it is now.
if [ "$arch" = arm64 ]; then
  offset=$(field LC_CODE_SIGNATURE dataoff)
  size=$(field LC_CODE_SIGNATURE datasize)
  if [ -z "$offset" ]; then
    fault "has no code signature (LC_CODE_SIGNATURE)"
  elif ! signature=$(python3 "$(dirname "$0")/verify_signature.py" "$file" "$offset" "$size" 2>&1); then
    fault "$signature"
  fi
fi

[ "$faults" -eq 0 ] || exit 1
echo "check_macho: $file: $cputype, macOS $minos, loads $(tr '\n' ' ' <<<"$libraries")"
[ -z "${signature:-}" ] || echo "check_macho: $file: $signature"
