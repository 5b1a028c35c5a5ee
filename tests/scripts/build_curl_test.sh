#!/usr/bin/env bash
# scripts/build-curl against a stand-in for fetch-source (no network): it builds once, builds
# again when Debian's curl source package has a new version or the options change, and keeps
# what it built when Debian cannot be asked. scripts/fetch-source picks its suites from the
# machine's apt sources.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The stand-in: --version prints what $work/version holds (fails when it is missing); a fetch
# unpacks a small CMake project that installs lib/libcurl.a and counts its configurations.
cat >"$work/fetch" <<'FETCH'
#!/usr/bin/env bash
set -euo pipefail
work=$(dirname "$0")
if [ "$1" = --version ]; then
  [ -f "$work/version" ] || { echo "fake fetch: offline" >&2; exit 1; }
  cat "$work/version"
  exit 0
fi
dest=$2
mkdir -p "$dest/debian"
printf 'curl (%s) bookworm-security; urgency=medium\n' "$(cat "$work/version")" >"$dest/debian/changelog"
cat >"$dest/CMakeLists.txt" <<CML
cmake_minimum_required(VERSION 3.16)
project(fakecurl C)
file(APPEND "$work/builds" "built\n")
file(WRITE \${CMAKE_BINARY_DIR}/curl.c "int curl_fake(void) { return 0; }\n")
add_library(curl STATIC \${CMAKE_BINARY_DIR}/curl.c)
install(TARGETS curl ARCHIVE DESTINATION lib)
CML
FETCH
chmod +x "$work/fetch"
export HALVORIX_FETCH_SOURCE=$work/fetch
dest=$work/curl
builds() { [ -f "$work/builds" ] && wc -l <"$work/builds" || echo 0; }
run() { "$repo/scripts/build-curl" "$dest" 2>"$work/stderr"; }

echo "7.88.1-10+deb12u14" >"$work/version"
run || fail "first build: $(cat "$work/stderr")"
[ -f "$dest/lib/libcurl.a" ] || fail "no library after the first build"
[ "$(builds)" -eq 1 ] || fail "first build configured $(builds) times"
grep -qx "source: curl 7.88.1-10+deb12u14" "$dest/build-options" || fail "the stamp lacks the version: $(cat "$dest/build-options")"

run || fail "second run: $(cat "$work/stderr")"
[ "$(builds)" -eq 1 ] || fail "rebuilt although nothing changed"

# A security release of Debian's curl.
echo "7.88.1-10+deb12u15" >"$work/version"
run || fail "run after a new version: $(cat "$work/stderr")"
[ "$(builds)" -eq 2 ] || fail "not rebuilt for Debian's new version"
grep -qx "source: curl 7.88.1-10+deb12u15" "$dest/build-options" || fail "stamp not updated: $(cat "$dest/build-options")"

# A stamp of an older script (the options only) is rebuilt once.
head -n1 "$dest/build-options" >"$work/old-stamp" && mv "$work/old-stamp" "$dest/build-options"
run || fail "run over an old stamp: $(cat "$work/stderr")"
[ "$(builds)" -eq 3 ] || fail "an old stamp was taken as current"

# Debian cannot be asked: what was built stays, with a warning; with nothing built, it fails.
rm "$work/version"
run || fail "offline run with a library: $(cat "$work/stderr")"
[ "$(builds)" -eq 3 ] || fail "rebuilt while offline"
grep -q "keeping the libcurl" "$work/stderr" || fail "no warning when offline: $(cat "$work/stderr")"
rm -rf "$dest"
if run; then fail "offline with nothing built succeeded"; fi

# fetch-source's suites follow the machine's apt sources: -updates and -security only where named.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mkdir -p "$work/apt/parts"
printf 'Dir::Etc::SourceList "/dev/null";\nDir::Etc::SourceParts "%s/apt/parts";\n' "$work" >"$work/apt/apt.conf"
suites() { APT_CONFIG=$work/apt/apt.conf "$repo/scripts/fetch-source" --suites | tr '\n' ' '; }
printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\n' "$codename" \
  >"$work/apt/parts/a.sources"
[ "$(suites)" = "$codename " ] || fail "suites of a release without updates: $(suites)"
printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates %s-backports\nComponents: main\n\nTypes: deb\nURIs: http://deb.debian.org/debian-security\nSuites: %s-security\nComponents: main\n' \
  "$codename" "$codename" "$codename" "$codename" >"$work/apt/parts/a.sources"
[ "$(suites)" = "$codename $codename-updates $codename-security " ] || fail "suites of a full release: $(suites)"
echo "build-curl and fetch-source: ok"
