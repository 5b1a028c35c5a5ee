#!/usr/bin/env bash
# check_curl_availability.sh SOURCE_ROOT [OLDEST]: every libcurl function in the macOS link stub
# and every option, info and URL part the agent's sources name was added to libcurl no later
# than OLDEST (default 7.77.0, macOS 12's libcurl), by the "AVAILABILITY" section of libcurl's
# own manual pages (Debian's libcurl4-doc). Options newer than that may appear only where the
# library in use is asked for its version at run time (listed below, with the file).
set -uo pipefail
root=$1
oldest=${2:-7.77.0}
man=/usr/share/man/man3
faults=0
fault() {
  echo "check_curl_availability: $*" >&2
  faults=$((faults + 1))
}
[ -f "$man/curl_easy_init.3.gz" ] || { echo "libcurl's manual pages are missing (Debian package libcurl4-doc)" >&2; exit 1; }

# NAME=FILE: newer than the oldest libcurl, allowed because FILE chooses it by curl_version_info.
declare -A chosen_at_run_time=([CURLOPT_PROTOCOLS_STR]=src/client/transport.cpp)

# Version texts compare as numbers: 7.9 < 7.10 < 7.77.0.
older_or_same() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | head -n1)" = "$1" ]; }

# The "Added in X" of a manual page's AVAILABILITY section; "always" where the section gives no
# such version (the oldest options say "Always", or only which protocols they go with); empty
# when there is no page or no such section.
added_in() {
  zcat "$man/$1.3.gz" 2>/dev/null | awk '
    /^\.SH/ { if (inside) exit; inside = ($2 == "AVAILABILITY"); if (inside) found = 1; next }
    inside && match($0, /Added in (curl |libcurl )?[0-9]+\.[0-9]+(\.[0-9]+)?/) {
      text = substr($0, RSTART, RLENGTH); sub(/.* /, "", text); version = text; exit }
    END { if (version != "") print version; else if (found) print "always" }'
}

check() {
  local name=$1 page=${2:-$1} version
  version=$(added_in "$page")
  if [ -z "$version" ]; then
    fault "$name: libcurl's manual has no page $page with an AVAILABILITY section"
  elif [ "$version" != always ] && ! older_or_same "$version" "$oldest"; then
    if [ -n "${chosen_at_run_time[$name]:-}" ] && grep -q curl_version_info "$root/${chosen_at_run_time[$name]}"; then
      echo "$name: added in $version, chosen at run time in ${chosen_at_run_time[$name]}"
    else
      fault "$name was added in libcurl $version, after $oldest"
    fi
  else
    echo "$name: $version"
  fi
}

# The functions the macOS build may call at all.
for symbol in $(grep -o '_curl_[a-z_]*' "$root/cmake/macos/stubs/libcurl.tbd"); do
  check "${symbol#_}"
done

# The options, infos and URL flags the sources use, outside tests.
names=$(grep -rhoE '\bCURL(OPT|INFO|U|MOPT)_[A-Z0-9_]+' "$root/src" --include='*.cpp' --include='*.h' \
  --exclude='*_test.cpp' --exclude='test_*' | sort -u)
for name in $names; do
  case "$name" in
    CURLU_*) check "$name" curl_url_set ;;
    *) check "$name" ;;
  esac
done

# URL parts have no pages of their own: curl_url_get says when each later one came.
for part in $(grep -rhoE '\bCURLUPART_[A-Z]+' "$root/src" --include='*.cpp' --exclude='*_test.cpp' | sort -u); do
  version=$(zcat "$man/curl_url_get.3.gz" | grep -oE "$part was added in [0-9.]*[0-9]" | awk '{print $NF}')
  if [ -n "$version" ] && ! older_or_same "$version" "$oldest"; then
    fault "$part was added in libcurl $version, after $oldest"
  else
    echo "$part: ${version:-with curl_url_get}"
  fi
done

[ "$faults" -eq 0 ]
