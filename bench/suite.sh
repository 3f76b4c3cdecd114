#!/usr/bin/env bash
# What grade-suite itself costs: per test, on a program that answers at once
# (a static C program that prints 7), with the sandbox's namespaces and with
# --no-namespaces (a subreaper and rlimits only), in alternating rounds;
# then the wall time of a 2,000-test suite (the example suite's ranges over
# and over, graded on examples/tryhard) with --jobs 1 and --jobs N.
#
#   bench/suite.sh [BUILD_DIR] (default build/release)
#
# In the environment: TESTS (default 2000), JOBS (default: half the cores,
# at most 8), ROUNDS of the per-test comparison (default 7), SMALL, its
# suite's size (default 200).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
tests=${TESTS:-2000}
rounds=${ROUNDS:-7}
small=${SMALL:-200}
cores=$(nproc)
jobs=${JOBS:-$(( cores / 2 > 8 ? 8 : (cores / 2 > 1 ? cores / 2 : 2) ))}
suite=$build/grade-suite
for f in "$suite" "$build/GRADOR" "$build/STAMPEL" "$build/examples/tryhard"; do
  [ -x "$f" ] || { echo "suite.sh: no $f (build the release preset first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the programs' unprivileged uid reaches its files
cc=${CC:-cc}
printf '#include <unistd.h>\nint main(void) { return write(1, "7\\n", 2) != 2; }\n' >"$work/seven.c"
"$cc" -O2 -static -o "$work/seven" "$work/seven.c" ||
  { echo "suite.sh: cannot build a static C program (the static C library is needed)" >&2; exit 1; }
for _ in $(seq "$small"); do echo "7 10"; done >"$work/small"
grep -v '^#' "$here/examples/suite.txt" | grep . >"$work/ranges"
: >"$work/big"
while [ "$(wc -l <"$work/big")" -lt "$tests" ]; do cat "$work/ranges" >>"$work/big"; done
head -n "$tests" "$work/big" >"$work/suite" && mv "$work/suite" "$work/big"

now() { date +%s%N; }
# Wall time of one grade-suite run in nanoseconds; its output checked.
timed() {
  local t0 t1
  t0=$(now)
  "$suite" --tsv "$@" >"$work/out" 2>"$work/err" || { echo "suite.sh: grade-suite failed:" >&2; cat "$work/err" >&2; exit 1; }
  t1=$(now)
  tail -1 "$work/out" | grep -q '^# Total: ' || { echo "suite.sh: no total" >&2; exit 1; }
  echo $((t1 - t0))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "grade-suite: $suite, $cores cores"
echo "per test, $small tests of a program that answers at once, $rounds alternating rounds (medians):"
: >"$work/ns"
: >"$work/plain"
for _ in $(seq "$rounds"); do
  timed "$work/small" -- "$work/seven" >>"$work/ns"
  timed --no-namespaces "$work/small" -- "$work/seven" >>"$work/plain"
done
ns=$(median <"$work/ns")
plain=$(median <"$work/plain")
awk -v a="$ns" -v b="$plain" -v n="$small" 'BEGIN {
  printf "  with namespaces    %.2f ms a test\n", a / n / 1e6
  printf "  --no-namespaces    %.2f ms a test\n", b / n / 1e6
  printf "  ratio              %.2fx (%.2f ms more a test)\n", a / b, (a - b) / n / 1e6 }'
# What the runs themselves took, by the harness's own wall_ms column.
awk -F'\t' 'NR > 1 && !/^#/ { s += $7 } END { printf "  (the program runs: %.2f ms a test by wall_ms)\n", s / (NR - 2) }' "$work/out"

echo "$tests tests (examples/suite.txt over and over) on examples/tryhard:"
one=$(timed "$work/big" -- "$build/examples/tryhard")
many=$(timed --jobs "$jobs" "$work/big" -- "$build/examples/tryhard")
awk -v a="$one" -v b="$many" -v j="$jobs" 'BEGIN {
  printf "  --jobs 1           %.1f s\n", a / 1e9
  printf "  --jobs %-2d          %.1f s\n", j, b / 1e9
  printf "  speed-up           %.2fx\n", a / b }'
