#!/usr/bin/env bash
# Opens a factory sound in the standalone as a person would, on a private X server and a private JACK
# server with the dummy driver: Options > "Load a saved state...", the file's path typed into the file
# chooser, Open. Then tries a damaged copy, which must be refused with a message, closes the window and
# checks that the state the standalone kept in its settings holds exactly the sound's parameter values.
#
# Usage: load_state_check.sh <standalone binary> <state file of a factory sound>
# Exit status: 0 passed, 1 failed, 77 skipped (a needed tool is missing).

set -u
app="${1:?usage: $0 <standalone binary> <state file>}"
sound="${2:?usage: $0 <standalone binary> <state file>}"
source "$(dirname "$0")/../support/standalone_session.sh"
deadline=$((SECONDS + 90))

skip_without "xvfb xdotool jackd2 python3" Xvfb jackd jack_lsp xdotool /usr/bin/python3
begin_session load

settings="$XDG_CONFIG_HOME/Brakvoll Quorbit.settings"
cp "$sound" "$work/sound.quorbit"

# The window holds the whole editor, so its title bar and Options button are in place.
start_standalone

chooserOpen() { xdotool search --onlyvisible --name '^Load a saved state$'; }

# Opens a file through Options > "Load a saved state...": the wrapper's Options button sits at the left
# end of the title bar; its menu drops below it with "Audio/MIDI Settings...", a line, "Save current
# state..." and "Load a saved state...". The file's path is typed into the chooser's name box.
load_file()
{
    # A click that comes while the window is still busy starting up can be lost: click again then.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    local tries
    for tries in 1 2 3; do
        xdotool mousemove $((X + 36)) $((Y + 14)) click 1
        wait_for 5 xdotool search --onlyvisible --name '^menu$' && break
        [ "$tries" -lt 3 ] || fail "the Options menu did not open"
    done
    xdotool mousemove $((X + 126)) $((Y + 80))
    sleep 0.3  # the menu lights the item under the pointer before it takes a click
    xdotool click 1

    wait_for 10 chooserOpen || fail "no file chooser titled \"Load a saved state\""
    chooser="$(chooserOpen | head -n1)"
    eval "$(xdotool getwindowgeometry --shell "$chooser")"

    # The chooser's file name box runs along its bottom, above the buttons: type the whole path there.
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 63)) click --repeat 3 1
    sleep 0.2  # the clicks are taken in before the keys
    xdotool key ctrl+a
    xdotool type --delay 15 "$1"
    for _ in 1 2 3; do
        xdotool key Return
        wait_for 3 bash -c "! xdotool search --onlyvisible --name '^Load a saved state\$'" && return 0
    done
    fail "the file chooser did not take the file"
}

load_file "$work/sound.quorbit"

# A damaged file (the same sound cut in half) is refused with a message, and the sound stays.
head -c "$(( $(stat -c %s "$work/sound.quorbit") / 2 ))" "$work/sound.quorbit" > "$work/damaged.quorbit"
load_file "$work/damaged.quorbit"
wait_for 10 xdotool search --name '^Error whilst loading$' || fail "no message refusing the damaged file"
xdotool key Return
wait_for 10 bash -c "! xdotool search --name '^Error whilst loading\$'" || fail "the message did not close"

# Quit through the close button: the standalone writes its state into its settings as it goes.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + WIDTH - 15)) $((Y + 12)) click 1
wait_for 20 bash -c "! kill -0 $app_pid" || fail "the standalone did not quit"

grep -q 'lastStateFolder' "$settings" || fail "the standalone did not open the file"

/usr/bin/python3 - "$settings" "$work/sound.quorbit" << 'PY' || fail "the standalone does not hold the sound's values"
import re, sys, xml.etree.ElementTree as ET

TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

def framework_base64 (text):
    # The framework's own form: the byte count, a dot, then six bits a character, lowest bits first.
    size, chars = text.split (".", 1)
    bits = sum (TABLE.index (c) << (6 * i) for i, c in enumerate (chars))
    return (bits & ((1 << (8 * int (size))) - 1)).to_bytes (int (size), "little")

def values (block):
    assert block[:4] == b"VC2!"
    length = int.from_bytes (block[4:8], "little")
    root = ET.fromstring (block[8:8 + length].decode ("utf-8"))
    return {p.get ("id"): p.get ("value") for p in root.iter ("PARAM")}

kept = re.search (r'name="filterState" val="([^"]*)"', open (sys.argv[1], encoding="utf-8").read ()).group (1)
held, wanted = values (framework_base64 (kept)), values (open (sys.argv[2], "rb").read ())
wrong = [f"{id} {held.get (id)} instead of {value}" for id, value in wanted.items () if held.get (id) != value]
print ("the standalone holds all %d values of the sound" % len (wanted) if not wrong else "; ".join (wrong))
sys.exit (1 if wrong else 0)
PY

passed=1
echo "PASS"
