#!/bin/sh
# The manual page of mirvane-cli has a part for every command its --help
# lists, the exit statuses, examples and the installed example files.
#   tests/man_test.sh MIRVANE-CLI PAGE.1.gz EXAMPLES-FOLDER
set -eu
cli=$1
page=$2
examples=$3
text=$(zcat "$page")
fail=0
for c in $("$cli" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'); do
  echo "$text" | grep -q "^\.SS $c\$" || { echo "no part for the command '$c'"; fail=1; }
  echo "$text" | grep -q "mirvane-cli $c \[OPTIONS\]" || { echo "no usage of '$c'"; fail=1; }
done
for section in "EXIT STATUS" "FILES" "EXAMPLES"; do
  echo "$text" | grep -q "^\.SH \"\?$section\"\?\$" || { echo "no section $section"; fail=1; }
done
for f in ten-substances.json scouting-runs.json; do
  echo "$text" | grep -q "^\.I $examples/$f\$" || { echo "FILES does not name $examples/$f"; fail=1; }
done
echo "$text" | grep -q "mirvane-cli: setup: 'v0' must be a number, not \"fast\"" ||
  { echo "no example of a failure's message"; fail=1; }
echo "$text" | grep -q "/mirvane-cli" && { echo "a build path in the page"; fail=1; }
exit $fail
