#!/usr/bin/env bash
# Exports the sound playing from the standalone as a person would, on a private X server and a private
# JACK server with the dummy driver: Options > "Export sound to WAV...", the dialog's Export with its
# choices as they open (middle C, held for a second, 24-bit), the file's path typed into the file chooser.
# The file must be exactly what quorbit-render writes for the same sound, note and length.
#
# Usage: export_check.sh <standalone binary> <quorbit-render>
# Exit status: 0 passed, 1 failed, 77 skipped (a needed tool is missing).

set -u
source "$(dirname "$0")/../support/jack_standalone.sh"
source "$(dirname "$0")/../support/wait_for.sh"

app="${1:?usage: $0 <standalone binary> <quorbit-render>}"
render="${2:?usage: $0 <standalone binary> <quorbit-render>}"
deadline=$((SECONDS + 90))

for tool in Xvfb jackd xdotool /usr/bin/python3; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (packages: xvfb xdotool jackd2 python3)"
        exit 77
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quorbit-export.XXXXXX")"
pids=()
passed=0

cleanup()
{
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2> /dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 1 20); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
    done
    if [ "$passed" = 1 ]; then rm -rf "$work"; else echo "logs kept in $work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail()
{
    echo "FAIL: $*"
    exit 1
}

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
wait_for 10 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

start_dummy_jack "$work/jackd.log"
pids+=("$jack_pid")
wait_for 10 jack_lsp || fail "jackd did not start"

use_private_home_on_jack "$work/home"

"$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

wait_for 30 xdotool search --name '^Brakvoll Quorbit$' || fail "no window titled \"Brakvoll Quorbit\""
window="$(xdotool search --name '^Brakvoll Quorbit$' | head -n1)"

# The window is mapped and holds the whole editor, so its title bar and Options button are in place.
windowHoldsTheEditor()
{
    xdotool search --onlyvisible --name '^Brakvoll Quorbit$' | grep -qx "$window" || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" -ge 1280 ] && [ "$HEIGHT" -ge 1000 ]
}
wait_for 20 windowHoldsTheEditor || fail "the window did not open at the editor's size"

dialogOpen() { xdotool search --onlyvisible --name '^Export sound to WAV$'; }
chooserOpen() { xdotool search --onlyvisible --name '^Save the sound as a WAV file$'; }

# The wrapper's Options button sits at the left end of the title bar; its menu drops below it with
# "Audio/MIDI Settings...", a line, "Save current state...", "Load a saved state...", a line and
# "Export sound to WAV...".
eval "$(xdotool getwindowgeometry --shell "$window")"
for tries in 1 2 3; do
    xdotool mousemove $((X + 36)) $((Y + 14)) click 1
    wait_for 5 xdotool search --onlyvisible --name '^menu$' && break
    [ "$tries" -lt 3 ] || fail "the Options menu did not open"
done
xdotool mousemove $((X + 126)) $((Y + 115))
sleep 0.3  # the menu lights the item under the pointer before it takes a click
xdotool click 1

wait_for 10 dialogOpen || fail "no dialog titled \"Export sound to WAV\""
xdotool key Return
wait_for 10 chooserOpen || fail "no file chooser titled \"Save the sound as a WAV file\""
chooser="$(chooserOpen | head -n1)"
eval "$(xdotool getwindowgeometry --shell "$chooser")"

# The chooser's file name box runs along its bottom, above the buttons: type the whole path there.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 63)) click --repeat 3 1
sleep 0.2  # the clicks are taken in before the keys
xdotool key ctrl+a
xdotool type --delay 15 "$work/exported.wav"
for _ in 1 2 3; do
    xdotool key Return
    wait_for 5 test -s "$work/exported.wav" && break
done
wait_for 10 test -s "$work/exported.wav" || fail "the standalone wrote no file"
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Save the sound as a WAV file\$'" \
    || fail "the file chooser did not close"

# A fresh standalone plays the bank's first sound; the renderer gives it the same name and samples.
first=$("$render" --list | head -n 1 | awk -F '  +' '{ print $1 }')
"$render" --sound "$first" --notes 60 --length 1 --format wav24 --out "$work/rendered" > /dev/null \
    || fail "quorbit-render could not render \"$first\""
cmp "$work/exported.wav" "$work/rendered/"*-60.wav || fail "the exported file is not what quorbit-render writes"
ls "$work"/.*.wav > /dev/null 2>&1 && fail "a temporary file was left beside the export"

passed=1
echo "PASS"
