#!/usr/bin/env bash
# Benchmark: collection on a simulated Mac with many applications, against the bare conversions.
#
#   bench_apps.sh AGENT_BINARY [APPS [ROUNDS]]      (defaults: 500 applications, 5 rounds)
#
# Inside one simulated Mac (the protected scenario plus APPS generated bundles, every tool
# answering at once), it times in turn, ROUNDS times each:
#   A  halvorix-agent collect
#   B  the same Info.plist conversions through the same converter, 8 at a time with xargs -P 8
# and prints the median wall time of each and the median of the per-round ratios A/B. The target
# is a ratio of at most 1.5. Needs root, like the simulation. Not a test: it asserts nothing.
set -euo pipefail

MACSIM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ $# -ge 1 && $# -le 3 ]] || { echo "usage: bench_apps.sh AGENT_BINARY [APPS [ROUNDS]]" >&2; exit 2; }
agent=$(realpath "$1")
apps=${2:-500}
rounds=${3:-5}

work=$(mktemp -d /tmp/macsim-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
scenario=$work/scenario
mkdir -p "$scenario/root/macsim-bench"
echo "$MACSIM_DIR/scenarios/protected" >"$scenario/inherit"
cp "$agent" "$scenario/root/macsim-bench/halvorix-agent"
cat >"$scenario/setup" <<EOF
#!/usr/bin/env bash
exec "$MACSIM_DIR/gen_apps.sh" "\$1" "$apps"
EOF
chmod +x "$scenario/setup"

# Runs inside the simulation.
cat >"$scenario/root/macsim-bench/inner.sh" <<'EOF'
#!/bin/bash
set -euo pipefail
rounds=$1
agent=/macsim-bench/halvorix-agent
list=/tmp/macsim-bench-plists
shopt -s nullglob
for bundle in /Applications/*.app /Applications/*/*.app /Users/*/Applications/*.app; do
  [[ -f $bundle/Contents/Info.plist && ${bundle%/*} != *.app ]] && printf '%s\0' "$bundle/Contents/Info.plist"
done >"$list"
count=$(tr -cd '\0' <"$list" | wc -c)

now() { date +%s%N; }
collect() { "$agent" collect >/tmp/macsim-bench-report.json; }
convert() { xargs -0 -P 8 -n 1 /usr/bin/plutil -convert xml1 -o - <"$list" >/dev/null; }

collect
convert
listed=$(grep -c '"scope"' /tmp/macsim-bench-report.json || true)
echo "applications in the simulated Mac: $count Info.plist files; the report lists $listed applications"

a=() b=() r=()
for ((i = 1; i <= rounds; i++)); do
  t0=$(now); collect; t1=$(now); convert; t2=$(now)
  a+=($(((t1 - t0) / 1000000)))
  b+=($(((t2 - t1) / 1000000)))
  echo "round $i: collect ${a[-1]} ms, xargs -P 8 ${b[-1]} ms"
done
printf '%s\n' "${a[@]}" >/tmp/macsim-bench-a
printf '%s\n' "${b[@]}" >/tmp/macsim-bench-b
python3 - <<'PY'
import statistics
a = [int(x) for x in open("/tmp/macsim-bench-a")]
b = [int(x) for x in open("/tmp/macsim-bench-b")]
ratios = [x / y for x, y in zip(a, b) if y > 0]
print(f"median wall time: collect {statistics.median(a):.0f} ms, xargs -P 8 {statistics.median(b):.0f} ms")
print(f"ratio collect / xargs -P 8 (median of rounds): {statistics.median(ratios):.2f} "
      f"(min {min(ratios):.2f}, max {max(ratios):.2f}); target: at most 1.5")
PY
EOF

"$MACSIM_DIR/macsim" "$scenario" /bin/bash /macsim-bench/inner.sh "$rounds"
