#!/bin/sh
# `cmake --install` into a folder of its own: mirvane-cli, the examples in
# the documentation's folder, where the installed mirvane-cli predicts and
# fits them, and, where help2man made it, the manual page.
#   tests/install_test.sh CMAKE BUILD-FOLDER DOCDIR MANDIR
set -eu
cmake=$1
build=$2
docdir=$3
mandir=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
fail=0
examples=$prefix/$docdir/examples
for f in bin/mirvane-cli "$docdir/examples/ten-substances.json" "$docdir/examples/scouting-runs.json" \
    "$docdir/examples/after-one-round.json"; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
[ "$fail" -eq 0 ] || exit 1
"$prefix/bin/mirvane-cli" predict "$examples/ten-substances.json" | grep -q '"retention_time"' ||
  { echo "the installed mirvane-cli does not predict the installed example"; fail=1; }
"$prefix/bin/mirvane-cli" fit "$examples/scouting-runs.json" | grep -q '"rms_residual"' ||
  { echo "the installed mirvane-cli does not fit the installed scouting runs"; fail=1; }
if [ -f "$build/mirvane-cli.1.gz" ] && [ ! -f "$prefix/$mandir/man1/mirvane-cli.1.gz" ]; then
  echo "the manual page is not installed"
  fail=1
fi
exit $fail
