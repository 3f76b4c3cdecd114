#!/bin/sh
# Builds the Debian package from the build folder $1, checks it with lintian
# (no error, no warning; the static programs' tag overridden, with the
# reason), unpacks it into a temporary folder and runs its programs from
# there. Without lintian that check is skipped, unless CI is set.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb=$(ls "$work"/out/grador_*.deb)
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
for f in GRADOR STAMPEL grade-suite grador-cms grador-kattis grador-package grador-gen; do
  [ -x "$bin/$f" ] || { echo "missing $f" >&2; exit 1; }
  [ -f "$work/root/usr/share/man/man1/$f.1.gz" ] || { echo "missing the manual page of $f" >&2; exit 1; }
done
dpkg-deb -f "$deb" Package Depends | grep -q '^Package: grador$'
for f in copyright changelog.gz; do
  [ -f "$work/root/usr/share/doc/grador/$f" ] || { echo "missing usr/share/doc/grador/$f" >&2; exit 1; }
done
# The example suite, where the manual pages name it, as the source has it.
example=usr/share/doc/grador/examples/suite.txt
for page in grade-suite grador-package; do
  gzip -dc "$work/root/usr/share/man/man1/$page.1.gz" | grep -q "^\.I /$example\$" ||
    { echo "the manual page of $page does not name /$example" >&2; exit 1; }
done
cmp -s "$work/root/$example" "$(dirname "$0")/../examples/suite.txt" ||
  { echo "the package holds no $example, or another one than examples/suite.txt" >&2; exit 1; }

if command -v lintian >/dev/null; then
  # As root lintian says on standard error that it would rather not be.
  lintian --fail-on error,warning "$deb" >"$work/lintian" 2>"$work/lintian-err" ||
    { cat "$work/lintian" "$work/lintian-err" >&2; echo "lintian failed" >&2; exit 1; }
  if grep -q '^[EW]:' "$work/lintian"; then
    cat "$work/lintian" >&2
    exit 1
  fi
  if grep -q "^GRADOR_STATIC:BOOL=ON$" "$build/CMakeCache.txt"; then
    lintian --show-overrides "$deb" >"$work/overrides" 2>/dev/null || true
    for f in GRADOR STAMPEL grador-cms grador-kattis; do
      grep -qx "O: grador: statically-linked-binary \[usr/bin/$f\]" "$work/overrides" ||
        { cat "$work/overrides" >&2; echo "lintian did not take the override for $f" >&2; exit 1; }
    done
  fi
elif [ -n "${CI:-}" ]; then
  echo "lintian is not installed (Debian: lintian)" >&2
  exit 1
else
  echo "lintian is not installed: the package is not checked with it"
fi

got=$(printf '7\n' | "$bin/GRADOR" 1 10)
want=$(printf '10\t\tOK')
[ "$got" = "$want" ] || { echo "GRADOR printed '$got'" >&2; exit 1; }

# The packed grador-gen writes the suite the build's does.
"$bin/grador-gen" --seed 3 --count 2 > "$work/gen-packed"
"$build/grador-gen" --seed 3 --count 2 > "$work/gen-built"
cmp -s "$work/gen-packed" "$work/gen-built" || { echo "the packed grador-gen writes another suite" >&2; exit 1; }

# grade-suite finds GRADOR and STAMPEL beside itself.
printf '1 10\n' > "$work/tests"
printf '#!/bin/sh\necho 7\n' > "$work/seven"
chmod +x "$work/seven"
out=$(cd "$work" && PATH=/usr/bin:/bin "$bin/grade-suite" --tsv tests -- ./seven)
row=$(printf '%s\n' "$out" | sed -n 2p | cut -f1-4)
[ "$row" = "$(printf '1\t1\t10\t10')" ] || { echo "grade-suite printed: $out" >&2; exit 1; }

# grador-package packs the front ends installed beside it (when the build
# linked them statically, as it does by default).
if grep -q "^GRADOR_STATIC:BOOL=ON$" "$build/CMakeCache.txt"; then
  (cd "$work" && PATH=/usr/bin:/bin "$bin/grador-package" tests packages >/dev/null) ||
    { echo "grador-package failed" >&2; exit 1; }
  cmp -s "$bin/grador-kattis" "$work/packages/kattis/output_validators/grador/run" ||
    { echo "grador-package did not pack the grador-kattis beside it" >&2; exit 1; }
  cmp -s "$bin/grador-cms" "$work/packages/cms/check/checker" ||
    { echo "grador-package did not pack the grador-cms beside it" >&2; exit 1; }
fi
echo "package ok: $(basename "$deb")"
