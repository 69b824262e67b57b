#!/bin/sh
# Started without a display, mirvane says that its window needs a desktop
# session (or xvfb-run) and that mirvane-cli runs without one, before Qt's
# own message, and fails.
set -u
app=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
ulimit -c 0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$app" >/dev/null 2>"$err"
status=$?
fail=0
[ "$status" -ne 0 ] || { echo "mirvane started without a display (status 0)"; fail=1; }
ours=$(grep -n "needs a desktop session" "$err" | head -n 1 | cut -d: -f1)
qts=$(grep -n "no Qt platform plugin could be initialized" "$err" | head -n 1 | cut -d: -f1)
[ -n "$ours" ] || { echo "no word of the desktop session"; fail=1; }
[ -n "$qts" ] || { echo "no message of Qt's about its platform plugin"; fail=1; }
if [ -n "$ours" ] && [ -n "$qts" ] && [ "$ours" -ge "$qts" ]; then
  echo "our sentence (line $ours) comes after Qt's message (line $qts)"
  fail=1
fi
for word in "xvfb-run mirvane" "mirvane-cli runs without a display"; do
  grep -q "$word" "$err" || { echo "nothing says '$word'"; fail=1; }
done
[ "$fail" -eq 0 ] || { echo "standard error was:"; cat "$err"; }
exit $fail
