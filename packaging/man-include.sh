#!/bin/sh
# Writes help2man's include file for the manual page of mirvane-cli: every
# command's own --help, the exit statuses, examples and where the installed
# example files are.
#   packaging/man-include.sh PATH/TO/mirvane-cli EXAMPLES-FOLDER > mirvane-cli.h2m
set -eu
cli=$1
examples=$2
# Roff: backslashes escaped, no line taken for a request.
roff() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" -e "s|$cli|mirvane-cli|g"; }
commands=$("$cli" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || { echo "man-include.sh: no commands in $cli --help" >&2; exit 1; }

echo "[COMMANDS]"
for c in $commands; do
  echo ".SS $c"
  echo ".nf"
  "$cli" "$c" --help | roff
  echo ".fi"
done
cat <<'TEXT'
[EXIT STATUS]
.TP
.B 0
Success, also for a run ended by Ctrl+C (its output is marked "interrupted": true).
.TP
.B 1
A file could not be read or written.
.TP
.B 2
Bad usage or bad input: an unknown option, a document that is not valid, a target the setup
does not offer.
.PP
A run that fails writes nothing. Its message on standard error is a sentence after
"mirvane-cli: " that names the place and, for a value of the wrong form, the value as typed:
.PP
.nf
mirvane-cli: setup: 'v0' must be a number, not "fast"
.fi
.PP
Where a run succeeds but a number cannot be computed, its output's "errors" names it in the
same words.
TEXT
cat <<TEXT
[FILES]
.TP
.I $examples/ten-substances.json
The example project: ten substances on three columns, with plate numbers, ramps, a dwell time
and the instrument's tolerances.
.TP
.I $examples/scouting-runs.json
The scouting runs its retention parameters were fitted from.
[EXAMPLES]
.nf
mirvane-cli predict $examples/ten-substances.json
mirvane-cli fit $examples/scouting-runs.json
TEXT
cat <<'TEXT'
mirvane-cli predict project.json --trajectories
mirvane-cli optimize project.json --target resolution --seed 1 -o out.json
mirvane-cli optimize project.json --method search --evaluations 20000 --seed 1 -o out.json
mirvane-cli fit runs.json
mirvane-cli compare project.json runs.json
mirvane-cli suggest-run project.json --runs runs.json --seed 1
mirvane-cli timetable project.json -o program.csv
mirvane-cli robustness project.json --draws 1000 --seed 1
mirvane-cli map project.json --x 'step_times[2]' --y 'step_phis[2]' -o map.png
.fi
TEXT
