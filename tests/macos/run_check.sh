#!/usr/bin/env bash
# run_check.sh NEEDED COMMAND...: runs COMMAND if NEEDED exists (made by scripts/build-macos, or
# installed by scripts/setup --macos); otherwise skips (77), or fails when HALVORIX_REQUIRE_MACOS=1.
needed=$1
shift
if [ ! -e "$needed" ]; then
  if [ "${HALVORIX_REQUIRE_MACOS:-}" = 1 ]; then
    echo "$needed is missing: scripts/build-macos did not make it or install it" >&2
    exit 1
  fi
  echo "$needed is missing: run scripts/build-macos first" >&2
  exit 77
fi
exec "$@"
