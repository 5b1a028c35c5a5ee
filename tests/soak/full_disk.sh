#!/bin/sh
# Runs the full-disk case (full_disk FOLDER) in a mount namespace of its own, with the folder on
# a tmpfs of 64 KB, so that filling it touches nothing else. Needs root: skips (77) otherwise.
#   full_disk.sh PATH_TO_full_disk
set -u
bin=$1
if [ "${2:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "full disk: skipped (needs root and mount namespaces)"
    exit 77
  fi
  exec unshare --mount --propagation private "$0" "$bin" --inside
fi
dir=$(mktemp -d /tmp/halvorix-full-disk-XXXXXX)
if ! mount -t tmpfs -o size=64k,mode=0700 tmpfs "$dir"; then
  echo "full disk: skipped (cannot mount a tmpfs)"
  rmdir "$dir"
  exit 77
fi
code=0
"$bin" "$dir" || code=$?
umount "$dir"
rmdir "$dir"
exit "$code"
