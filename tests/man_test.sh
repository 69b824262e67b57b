#!/bin/sh
# The manual page of mirvane-cli has a part for every command its --help
# lists, the exit statuses and examples.
set -eu
cli=$1
page=$2
text=$(zcat "$page")
fail=0
for c in $("$cli" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'); do
  echo "$text" | grep -q "^\.SS $c\$" || { echo "no part for the command '$c'"; fail=1; }
  echo "$text" | grep -q "mirvane-cli $c \[OPTIONS\]" || { echo "no usage of '$c'"; fail=1; }
done
for section in "EXIT STATUS" "EXAMPLES"; do
  echo "$text" | grep -q "^\.SH \"\?$section\"\?\$" || { echo "no section $section"; fail=1; }
done
echo "$text" | grep -q "/mirvane-cli" && { echo "a build path in the page"; fail=1; }
exit $fail
