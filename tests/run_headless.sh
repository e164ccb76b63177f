#!/usr/bin/env bash
# make run without a display: it starts Torvelle on a private display, saves pictures of it,
# and a Ctrl+C (SIGINT to the terminal's process group) closes Torvelle and takes the display
# down; as root, built with Qt WebEngine, it says the sandbox is off. Runs a copy, so
# build/dot.ini stays the user's.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/scripts"
cp "$build_dir/torvelle" "$stage/"
ln -s "$build_dir/scripts/grabscreen" "$stage/scripts/grabscreen"
fail() { echo "run_headless: $*" >&2; cat "$stage/log" >&2; exit 1; }

# With job control the run gets a process group of its own and SIGINT at its default, as in
# a terminal.
set -m
# As a service or a bare server starts it: no session bus either.
mkdir -m 700 "$stage/runtime"
env -u DISPLAY -u WAYLAND_DISPLAY -u QTWEBENGINE_DISABLE_SANDBOX -u DBUS_SESSION_BUS_ADDRESS \
    XDG_RUNTIME_DIR="$stage/runtime" BUILD_DIR="$stage" \
    TORVELLE_PICTURE="$stage/screen.png" "$source_dir/scripts/run" >"$stage/log" 2>&1 &
run=$!
set +m

for _ in $(seq 600); do
    [ -s "$stage/screen.png" ] && break
    kill -0 $run 2>/dev/null || fail "ended before saving a picture"
    sleep 0.1
done
[ -s "$stage/screen.png" ] || fail "no picture within 60 s"
[ "$(head -c 4 "$stage/screen.png" | tail -c 3)" = PNG ] || fail "the picture is not a PNG"
# Only Qt WebEngine's sandbox cannot run as root.
if [ "$(id -u)" -eq 0 ] && "$stage/torvelle" --version | grep -q '^Qt WebEngine'; then
    grep -q '^run: running as root: the browser sandbox is off' "$stage/log" \
        || fail "no line about the sandbox"
elif grep -q 'sandbox' "$stage/log"; then
    fail "a line about the sandbox, which runs"
fi
grep -q "^run: a picture of it is saved to $stage/screen.png" "$stage/log" \
    || fail "the picture's place is not named"
display=$(sed -n 's/^run: no display: .*(:\([0-9]*\)).*/\1/p' "$stage/log")
[ -n "$display" ] || fail "the display is not named"
app=$(pgrep -f -x "$stage/torvelle") || fail "Torvelle is not running"

kill -INT -- -$run
for _ in $(seq 300); do
    kill -0 $run 2>/dev/null || break
    sleep 0.1
done
! kill -0 $run 2>/dev/null || { kill -KILL -- -$run; fail "still running 30 s after Ctrl+C"; }
status=0
wait $run || status=$?
# The run ends as Torvelle does: asked to close by SIGTERM, it saves and ends with status 0;
# not hit by the Ctrl+C itself (130) nor left without its display (an abort).
[ "$status" -eq 0 ] || fail "the run ended with status $status"
# The first start writes [Form] alone; the slot sections come from the save at the signal.
grep -q '^\[TXT\]' "$stage/dot.ini" || fail "nothing was saved at Ctrl+C"
! kill -0 "$app" 2>/dev/null || fail "Torvelle outlived the run"
# Quiet: the run's own lines and Torvelle's, nothing from the engine or the toolkits.
! grep -v -e '^run: ' -e '^torvelle: ' "$stage/log" || fail "lines of other programs"
[ ! -e "/tmp/.X11-unix/X$display" ] || fail "the private display outlived the run"
echo "run_headless: picture saved, Ctrl+C ended the run"
