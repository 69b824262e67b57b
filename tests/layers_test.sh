#!/bin/sh
# The layers of the core, from the ground up:
#   base <- model <- plan, draw <- setup <- io <- fit
# Each includes only from itself and the layers below it, none includes Qt,
# and none declares what a higher layer defines (a member of LCSetup
# declared in setup/ but defined in draw/, say: an upward link that no
# include shows). Fails naming every fault.
#   layers_test.sh SOURCE_DIR [LAYER=LIBRARY ...]
# With the libraries, the definitions are read from their symbols.
set -eu
src="$1/src/mirvane"
shift
layers="base model plan draw setup io fit"
allowed() {
    case "$1" in
        base) echo "base" ;;
        model) echo "base model" ;;
        plan) echo "base model plan" ;;
        draw) echo "base model draw" ;;
        setup) echo "base model plan draw setup" ;;
        io) echo "base model plan draw setup io" ;;
        fit) echo "base model plan draw setup io fit" ;;
    esac
}
# The position of a layer from the ground; plan and draw stand side by side.
rank() {
    case "$1" in
        base) echo 0 ;; model) echo 1 ;; plan | draw) echo 2 ;; setup) echo 3 ;;
        io) echo 4 ;; fit) echo 5 ;;
    esac
}
bad=0
for layer in $layers; do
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

# What each layer's headers declare, one "layer kind name" a line: classes
# and structs defined there (not forward declarations), and functions
# declared at namespace level (the declarations of this code start in the
# first column). The first layer from the ground that declares a name is
# its home.
decls=$(for layer in $layers; do
    for h in "$src/$layer"/*.h; do
        [ -e "$h" ] || continue
        sed -nE "s/^(class|struct) ([A-Za-z_0-9]+)( final)?( :[^;]*)?( \{.*)?\$/$layer class \2/p" "$h"
        sed -nE "s/^[A-Za-z_][^(;=]*[ *&:]([a-z_0-9]+)\(.*/$layer function \1/p" "$h"
    done
done)
declaring_layer() {
    echo "$decls" | awk -v k="$1" -v n="$2" '$2 == k && $3 == n {print $1; exit}'
}

checked=0
for pair in "$@"; do
    layer=${pair%%=*} lib=${pair#*=}
    [ -f "$lib" ] || { echo "no library $lib for $layer/"; bad=1; continue; }
    # Strong definitions of functions in our namespace, each as its
    # qualified name without arguments.
    names=$(nm -C --defined-only "$lib" 2>/dev/null | awk '$2 == "T" {sub(/^[^ ]+ T /, ""); print}' |
        grep '^mirvane::' | grep -v 'anonymous namespace' | sed 's/\[abi:[^]]*\]//g; s/(.*//; s/<.*//' | sort -u)
    for q in $names; do
        checked=$((checked + 1))
        owner=$(echo "$q" | awk -F'::' '{print (NF > 2) ? $(NF - 1) : ""}')
        member=$(echo "$q" | awk -F'::' '{print $NF}')
        case "$owner" in
            [A-Z]*) where=$(declaring_layer class "$owner"); what="$owner::$member" ;;
            *) where=$(declaring_layer function "$member"); what="$q" ;;
        esac
        [ -n "$where" ] || continue
        if [ "$(rank "$where")" -lt "$(rank "$layer")" ]; then
            echo "$where/ declares $what, which $layer/ defines"
            bad=1
        fi
    done
done
[ $# -eq 0 ] || echo "$checked definitions checked against their declarations"
exit $bad
