#!/usr/bin/env bash
# Exports the sound playing from the standalone as a person would, on a private X server and a private
# JACK server with the dummy driver: Options > "Export sound to WAV...", the dialog's Export with its
# choices as they open (middle C, held for a second, 24-bit), the file's path typed into the file chooser.
# The file must be exactly what quorbit-render writes for the same sound, note and length.
#
# Usage: export_check.sh <standalone binary> <quorbit-render>
# Exit status: 0 passed, 1 failed, 77 skipped (a needed tool is missing).

set -u
app="${1:?usage: $0 <standalone binary> <quorbit-render>}"
render="${2:?usage: $0 <standalone binary> <quorbit-render>}"
source "$(dirname "$0")/../support/standalone_session.sh"
deadline=$((SECONDS + 90))

skip_without "xvfb xdotool jackd2 python3" Xvfb jackd jack_lsp xdotool /usr/bin/python3
begin_session export

# The window holds the whole editor, so its title bar and Options button are in place.
start_standalone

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
