#!/bin/sh
# Each layer of the core includes only from itself and the layers below it:
#   base <- model <- io, plan, draw <- fit.  Fails naming every include that
# runs the wrong way.
set -eu
src="$1/src/mirvane"
allowed() {
    case "$1" in
        base) echo "base" ;;
        model) echo "base model" ;;
        io) echo "base model io" ;;
        plan) echo "base model plan" ;;
        draw) echo "base model draw" ;;
        fit) echo "base model io fit" ;;
    esac
}
bad=0
for layer in base model io plan draw fit; do
    for f in "$src/$layer"/*; do
        for used in $(sed -n 's|^#include "mirvane/\([a-z_]*\)/.*|\1|p' "$f" | sort -u); do
            case " $(allowed "$layer") " in
                *" $used "*) ;;
                *) echo "$f includes from $used/, above $layer/"; bad=1 ;;
            esac
        done
        if grep -q '#include <Q' "$f"; then echo "$f includes Qt"; bad=1; fi
    done
done
exit $bad
