#!/usr/bin/env bash
# Measures what compiling in the sandbox costs over the same compile outside it.
# For each built-in language whose compiler is installed, a small solution (it
# prints Start) is graded on a one-test suite two ways:
#   sandboxed: grade-suite --no-cache TESTS -- SOURCE, which copies the
#              source, compiles it in the sandbox and runs what it made;
#   outside:   the language's own compile command run directly, then
#              grade-suite TESTS -- (the same run command over its output).
# Both do the same compile and the same grading; the difference is the
# compile's sandbox (its namespaces, its root, its limits and meter) and the
# copy. Both must give the same total.
#
# It prints, from ROUNDS alternating rounds (a ratio is taken within a round,
# then the median over the rounds), each language's median time of both ways and
# the ratio sandboxed / outside.
#
#   bench/compile.sh [BUILD_DIR] (default build/release)
#
# The environment may set ROUNDS (default 7) and LANGUAGES (default: c cpp
# python3 java javascript rust go). The compile outside may use every core; the
# sandbox pins it to one, as it pins every run.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
rounds=${ROUNDS:-7}
read -r -a langs <<<"${LANGUAGES:-c cpp python3 java javascript rust go}"
suite=$build/grade-suite
for f in "$suite" "$build/GRADOR"; do
  [ -x "$f" ] || { echo "compile.sh: no $f (build the release preset first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the programs' unprivileged uid reaches its files
export PATH=/usr/local/bin:/usr/bin:/bin XDG_CACHE_HOME=$work/cache
echo "7 10" >"$work/tests"

# These functions give what a language needs: its source's name and its text,
# the compile outside (in the folder out/, from src/) and the command that runs
# what it made.
source_of() {
  case $1 in
    c) echo sol.c ;; cpp) echo sol.cpp ;; python3) echo sol.py ;; java) echo Sol.java ;;
    javascript) echo sol.js ;; rust) echo sol.rs ;; go) echo sol.go ;;
  esac
}
text_of() {
  case $1 in
    c) printf '#include <stdio.h>\nint main(void) { char s[64], e[64]; if (scanf("%%63s %%63s", s, e) != 2) return 1; puts(s); return 0; }\n' ;;
    cpp) printf '#include <iostream>\n#include <string>\nint main() { std::string s, e; std::cin >> s >> e; std::cout << s << "\\n"; }\n' ;;
    python3) printf 'start, end = input().split()\nprint(start)\n' ;;
    java) printf 'import java.util.Scanner;\npublic class Sol { public static void main(String[] a) { System.out.println(new Scanner(System.in).next()); } }\n' ;;
    javascript) printf 'console.log(require("fs").readFileSync(0, "utf8").split(" ")[0]);\n' ;;
    rust) printf 'use std::io::Read;\nfn main() { let mut s = String::new(); std::io::stdin().read_to_string(&mut s).unwrap(); println!("{}", s.split_whitespace().next().unwrap()); }\n' ;;
    go) printf 'package main\n\nimport "fmt"\n\nfunc main() {\n\tvar s, e string\n\tfmt.Scan(&s, &e)\n\tfmt.Println(s)\n}\n' ;;
  esac
}
# Runs the built-in table's compile command, with {path} the folder out.
compile_outside() {
  local l=$1 o=$work/$1/out s=$work/$1/out/$(source_of "$1")
  case $l in
    c) gcc -x c -Wall -O2 -std=gnu17 -static -pipe -o "$o/run" "$s" -lm ;;
    cpp) g++ -x c++ -Wall -O2 -std=gnu++20 -static -pipe -o "$o/run" "$s" ;;
    python3) python3 -m py_compile "$s" ;;
    java) javac -encoding UTF-8 -sourcepath "$o" -d "$o" "$s" ;;
    javascript) node --check "$s" ;;
    rust) rustc -C opt-level=3 --crate-type bin --edition 2021 -o "$o/run" "$s" ;;
    go) HOME=$work/$l/home GOCACHE=$work/$l/home/go-build go build -o "$o/run" "$s" ;;
  esac
}
# Prints what runs it, from the folder out (its working folder, shown to the
# run).
run_outside() {
  case $1 in
    c | cpp | rust | go) echo "./run" ;;
    python3) echo "python3 sol.py" ;;
    java) echo "java -Dfile.encoding=UTF-8 -XX:+UseSerialGC -Xss64m -Xms1024m -Xmx1024m -cp . Sol" ;;
    javascript) echo "node sol.js" ;;
  esac
}
needs() {
  case $1 in
    c) echo gcc ;; cpp) echo g++ ;; python3) echo python3 ;; java) echo javac ;;
    javascript) echo node ;; rust) echo rustc ;; go) echo go ;;
  esac
}

now() { date +%s%N; }
total_of() { sed -n 's/^Total: \([0-9]*\) .*/\1/p' "$1"; }
# Times one way of one language and prints the nanoseconds. Its total must be
# the other way's.
measure() {
  local l=$1 way=$2 t0 t1 dir=$work/$1
  # The outside way's folder, a copy of the source in it, made untimed.
  rm -rf "$dir/out" "$dir/home" && mkdir -p "$dir/out" "$dir/home" && cp "$dir/src/$(source_of "$l")" "$dir/out/" &&
    chmod -R a+rX "$dir/out"
  t0=$(now)
  if [ "$way" = sandboxed ]; then
    cd "$dir/src" &&
      "$suite" --grador "$build/GRADOR" --no-cache "$work/tests" -- "$(source_of "$l")" >"$dir/$way.out" 2>"$dir/$way.err"
  else
    compile_outside "$l" >"$dir/compile.err" 2>&1 && cd "$dir/out" &&
      # shellcheck disable=SC2046
      "$suite" --grador "$build/GRADOR" "$work/tests" -- $(run_outside "$l") >"$dir/$way.out" 2>"$dir/$way.err"
  fi || { echo "compile.sh: $l, $way failed:" >&2; cat "$dir/$way.err" "$dir/compile.err" 2>/dev/null >&2; exit 1; }
  t1=$(now)
  cd "$work"
  echo $((t1 - t0))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-11s %14s %14s %7s\n' language "sandboxed ms" "outside ms" ratio
for l in "${langs[@]}"; do
  if ! command -v "$(needs "$l")" >/dev/null; then
    printf '%-11s %s\n' "$l" "skipped: $(needs "$l") is not installed"
    continue
  fi
  mkdir -p "$work/$l/src"
  text_of "$l" >"$work/$l/src/$(source_of "$l")"
  chmod -R a+rX "$work/$l"
  : >"$work/$l/samples"
  for _ in $(seq "$rounds"); do
    a=$(measure "$l" sandboxed)
    b=$(measure "$l" outside)
    [ "$(total_of "$work/$l/sandboxed.out")" = "$(total_of "$work/$l/outside.out")" ] &&
      [ -n "$(total_of "$work/$l/outside.out")" ] ||
      { echo "compile.sh: $l: the two ways disagree on the total" >&2; exit 1; }
    echo "$a $b" >>"$work/$l/samples"
  done
  ma=$(awk '{ print $1 / 1e6 }' "$work/$l/samples" | median)
  mb=$(awk '{ print $2 / 1e6 }' "$work/$l/samples" | median)
  r=$(awk '{ print $1 / $2 }' "$work/$l/samples" | median)
  printf '%-11s %14.1f %14.1f %7.2f\n' "$l" "$ma" "$mb" "$r"
done
