#!/usr/bin/env bash
# Times whole GRADOR processes side by side with a statically linked C program
# that only exits, which it builds: the usage line, the widest 45-digit direct
# range (End = Start + 100000) and a 45-digit constructive range, in
# alternating runs, with the medians' ratios to the exit-only program.
#
#   bench/process.sh [BUILD_DIR [OTHER_BUILD_DIR]] (default build/release)
#
# With OTHER_BUILD_DIR, that build's GRADOR runs the same ranges too (say, one
# configured with -DGRADOR_STATIC=OFF). RUNS in the environment sets the
# rounds (default 301).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
other=${2:-}
runs=${RUNS:-301}

grador_in() {
  local g="$1/GRADOR"
  [ -x "$g" ] || { echo "process.sh: no GRADOR in $1 (build it first)" >&2; exit 1; }
  echo "$g"
}
grador=$(grador_in "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
echo 'int main(void) { return 0; }' >"$work/exit.c"
"$cc" -O2 -static -o "$work/exit-only" "$work/exit.c" ||
  { echo "process.sh: cannot build a static C program (the static C library is needed)" >&2; exit 1; }
"$cc" -O2 -Wall -Wextra -o "$work/proctime" "$here/proctime.c"

start=314159265358979323846264338327950288419716939
direct_end=314159265358979323846264338327950288419816939   # Start + 100000
fast_end=314159265358979323846264338328950288419716939     # Start + 10^21
echo 314159265358979323846264338327950288419716946 >"$work/answer"   # Start + 7

cmds=(-- "exit-only static C program" - "$work/exit-only")
add() {  # label, GRADOR
  cmds+=(-- "GRADOR$1, usage line" - "$2")
  cmds+=(-- "GRADOR$1, widest 45-digit direct range" "$work/answer" "$2" "$start" "$direct_end")
  cmds+=(-- "GRADOR$1, 45-digit constructive range" "$work/answer" "$2" "$start" "$fast_end")
}
add "" "$grador"
[ -z "$other" ] || add " ($other)" "$(grador_in "$other")"

echo "GRADOR: $grador ($(file -b "$grador" | grep -o 'statically linked\|dynamically linked' || echo '?'))"
[ -z "$other" ] || echo "other: $(grador_in "$other")"
echo "$runs alternating runs each, wall time from spawn to exit:"
"$work/proctime" "$runs" "${cmds[@]}"
echo "goals: widest direct range at most 1.3, usage line at most 1.1 (ratio to the exit-only program)"
