#!/usr/bin/env bash
# Measures what grade-suite costs over the floor of the work it does. Each test
# of a grading starts three processes (STAMPEL, the program, GRADOR); the floor
# is those three started with posix_spawn, with no sandbox, by a small C driver
# (bench/floor.c) with as many worker processes as grade-suite has jobs. Both
# grade the same suite (TESTS tests of "7 10") of a static C program that prints
# 7 at once, and must agree on the total.
#
# It prints, from ROUNDS alternating rounds (in each round every configuration
# runs once, in turn; a ratio is taken within a round, then the median over the
# rounds):
#   - the floor, grade-suite sandboxed and grade-suite --no-namespaces, at
#     --jobs 1 and --jobs N: time a test, and the ratio to the floor at the
#     same jobs; beside them, where they are installed, the same floor
#     driver running the program under two peers: bubblewrap (bwrap
#     --unshare-all, the host's /usr read-only, a fresh /proc, /dev and /tmp)
#     and a plain runner, timeout and prlimit (the CPU, file size, process,
#     descriptor and core limits grade-suite sets, no sandbox);
#   - the --jobs scaling, 1, 2, 4, 7, 14 (those up to the cores), of the
#     floor and of grade-suite sandboxed: time a test and the speed-up over
#     --jobs 1.
#
#   bench/suite.sh [BUILD_DIR] (default build/release)
#
# The environment may set TESTS (default 1000), ROUNDS (default 5), JOBS, the N
# (default: the cores less one, at least 2), and CC (default cc).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
tests=${TESTS:-1000}
rounds=${ROUNDS:-5}
cores=$(nproc)
jobs=${JOBS:-$(( cores > 2 ? cores - 1 : 2 ))}
suite=$build/grade-suite
for f in "$suite" "$build/GRADOR" "$build/STAMPEL"; do
  [ -x "$f" ] || { echo "suite.sh: no $f (build the release preset first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the programs' unprivileged uid reaches its files
cc=${CC:-cc}
printf '#include <unistd.h>\nint main(void) { return write(1, "7\\n", 2) != 2; }\n' >"$work/seven.c"
"$cc" -O2 -static -o "$work/seven" "$work/seven.c" ||
  { echo "suite.sh: cannot build a static C program (the static C library is needed)" >&2; exit 1; }
"$cc" -O2 -o "$work/floor" "$here/bench/floor.c" || { echo "suite.sh: cannot build bench/floor.c" >&2; exit 1; }
for _ in $(seq "$tests"); do echo "7 10"; done >"$work/tests"

# The peers, where installed, each run the program under the floor's driver.
peers=()
bwrap=$(command -v bwrap || true)
if [ -n "$bwrap" ] && "$bwrap" --unshare-all --ro-bind /usr /usr --ro-bind "$work/seven" "$work/seven" -- "$work/seven" >/dev/null 2>&1; then
  peers+=(bwrap)
fi
timeout=$(command -v timeout || true)
if [ -n "$timeout" ] && command -v prlimit >/dev/null; then peers+=(prlimit); fi

# The jobs measured are 1, 2, 4, 7, 14 up to the cores, and N.
scaling=()
for j in 1 2 4 7 14; do [ "$j" -le "$cores" ] && scaling+=("$j"); done
all=("${scaling[@]}")
[[ " ${all[*]} " == *" $jobs "* ]] || all+=("$jobs")

now() { date +%s%N; }
# One run of a configuration at j jobs; appends "config jobs ns" to the
# samples. Its output's total is checked against the floor's.
total=
measure() {
  local config=$1 j=$2 t0 t1 got
  t0=$(now)
  case $config in
    floor) "$work/floor" "$build/STAMPEL" "$work/seven" "$build/GRADOR" "$work/tests" "$j" >"$work/out" 2>"$work/err" ;;
    sandboxed) "$suite" --jobs "$j" "$work/tests" -- "$work/seven" >"$work/out" 2>"$work/err" ;;
    fallback) "$suite" --no-namespaces --jobs "$j" "$work/tests" -- "$work/seven" >"$work/out" 2>"$work/err" ;;
    bwrap)
      # No new sid: the runs' input is a file, no terminal to keep them from.
      "$work/floor" "$build/STAMPEL" "$work/seven" "$build/GRADOR" "$work/tests" "$j" \
        "$bwrap" --unshare-all --die-with-parent --ro-bind /usr /usr --proc /proc --dev /dev \
        --tmpfs /tmp --ro-bind "$work/seven" "$work/seven" --clearenv -- >"$work/out" 2>"$work/err" ;;
    prlimit)
      "$work/floor" "$build/STAMPEL" "$work/seven" "$build/GRADOR" "$work/tests" "$j" \
        "$timeout" 10 prlimit --cpu=10 --fsize=$((64 << 20)) --nproc=64 --nofile=256 --core=0 -- \
        >"$work/out" 2>"$work/err" ;;
  esac || { echo "suite.sh: $config at --jobs $j failed:" >&2; cat "$work/err" >&2; exit 1; }
  t1=$(now)
  got=$(grep -o 'Total: [0-9]* / [0-9]*' "$work/out") || { echo "suite.sh: $config gave no total" >&2; exit 1; }
  [ -z "$total" ] && total=$got
  [ "$got" = "$total" ] || { echo "suite.sh: $config at --jobs $j: $got, not $total" >&2; exit 1; }
  echo "$config $j $((t1 - t0))" >>"$work/samples"
}

echo "grade-suite: $suite, $cores cores; $tests tests of a program that answers at once, $rounds rounds"
: >"$work/samples"
for r in $(seq "$rounds"); do
  for j in "${all[@]}"; do
    measure floor "$j"
    measure sandboxed "$j"
    if [ "$j" = 1 ] || [ "$j" = "$jobs" ]; then
      measure fallback "$j"
      for p in "${peers[@]}"; do measure "$p" "$j"; done
    fi
  done
done

awk -v n="$tests" -v rounds="$rounds" -v big="$jobs" -v list="${scaling[*]}" -v peers="${peers[*]}" '
  function median(a, k,   i, j, t) {  # of a[1..k], sorted in place
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return a[int((k + 1) / 2)]
  }
  # The sample of config at j jobs in round r is the r-th of its kind.
  { seen[$1, $2]++; ns[$1, $2, seen[$1, $2]] = $3 }
  function ms(config, j,   r, a) { for (r = 1; r <= rounds; r++) a[r] = ns[config, j, r] / n / 1e6; return median(a, rounds) }
  function ratio(c1, j1, c2, j2,   r, a) {
    for (r = 1; r <= rounds; r++) a[r] = ns[c1, j1, r] / ns[c2, j2, r]
    return median(a, rounds)
  }
  END {
    printf "\n%-34s %18s %18s\n", "configuration, ms a test (ratio)", "--jobs 1", "--jobs " big
    m = split("floor sandboxed fallback " peers, configs, " ")
    name["floor"] = "floor: three bare spawns a test"
    name["sandboxed"] = "grade-suite, sandboxed"
    name["fallback"] = "grade-suite --no-namespaces"
    name["bwrap"] = "bubblewrap --unshare-all"
    name["prlimit"] = "timeout + prlimit, no sandbox"
    for (c = 1; c <= m; c++) {
      k = configs[c]
      printf "%-34s %9.3f (%5.2fx) %9.3f (%5.2fx)\n", name[k], ms(k, 1), ratio(k, 1, "floor", 1), ms(k, big), ratio(k, big, "floor", big)
    }
    printf "\n%-8s %14s %10s %14s %10s %10s\n", "--jobs", "floor ms", "speed-up", "sandboxed ms", "speed-up", "/ floor"
    m = split(list, js, " ")
    for (i = 1; i <= m; i++) {
      j = js[i]
      printf "%-8s %14.3f %9.2fx %14.3f %9.2fx %9.2fx\n", j, ms("floor", j), ratio("floor", 1, "floor", j), ms("sandboxed", j), ratio("sandboxed", 1, "sandboxed", j), ratio("sandboxed", j, "floor", j)
    }
  }' "$work/samples"
