#!/usr/bin/env bash
# Browses, saves and reloads sounds in the standalone as a person would, on a private X server and a
# private JACK server with the dummy driver, and sets its tempo on the readout:
#  1. picks Init and then Weapons > Echo Blaster from the menu under the sound's name (with the menu's
#     keys), and checks that the name window shows what three presses of the next button from Init
#     showed;
#  2. saves the sound with the menu's "Save sound...", typing a new name into the dialog, and checks
#     that its file appears in the player's sound folder;
#  3. steps to another sound, quits with the window's close button, starts the standalone again with
#     the same home, picks the saved sound under "My Sounds" and checks that the name window shows it
#     as it did right after saving;
#  4. turns the wheel and drags over the readout with Ctrl held, checks that the readout changed on
#     screen each time and that the settings file holds the new tempo at once, and still after quitting.
# Screenshots of the same area are compared with a fuzz, as in standalone_check.sh.
#
# Usage: browse_check.sh <path to the "Brakvoll Quorbit" standalone binary>
# Exit status: 0 passed, 1 failed, 77 skipped (a needed tool is missing).
# Set QUORBIT_GUI_KEEP=1 to keep the screenshots of a passing run.

set -u
app="${1:?usage: $0 <standalone binary>}"
source "$(dirname "$0")/../support/standalone_session.sh"
deadline=$((SECONDS + 90))

skip_without "xvfb xdotool imagemagick jackd2" Xvfb jackd jack_lsp xdotool import compare convert
begin_session browse

# The home holds the settings and the player's sounds from one start to the next.
export XDG_DATA_HOME="$HOME/.local/share"
settings="$XDG_CONFIG_HOME/Brakvoll Quorbit.settings"
sounds="$XDG_DATA_HOME/Brakvoll Quorbit/Sounds"

# One look (wait_for repeats it): a new screenshot `after` whose rectangle differs from the one in
# `before`: lookChanged <min> <after> <before> <name> x y w h.
lookChanged() { shot "$2"; changedAtLeast "$1" "$3" "$2" "${@:4}"; }

nameWindow="704 878 376 66"
# The window's name line, under its category line: the framework places the category's small letters a
# pixel higher or lower depending on what else is repainted with them (as after the save dialog closes).
nameLine="704 902 376 42"
readout="637 38 240 100"
caption="640 38 232 15"

# Starts the standalone and waits for its painted panel, taking the screenshot $1 of it (see
# start_standalone for what it leaves behind).
startApp()
{
    start_standalone
    restPointer
    wait_for 20 panel_painted "$1" || fail "the panel was not painted"
}

# Quits with the close button at the right end of the title bar, as a person would, and waits for the
# standalone to end cleanly.
quitApp()
{
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH - 20)) $((Y + 15))
    sleep 0.3  # the press lands on the button only once the pointer is seen there
    xdotool click 1
    wait_for 20 bash -c "! kill -0 $app_pid 2> /dev/null" || fail "the standalone did not quit"
    wait "$app_pid"
    local status=$?
    [ "$status" = 0 ] || fail "the standalone quit with status $status"

    local left=() pid
    for pid in "${pids[@]}"; do
        [ "$pid" = "$app_pid" ] || left+=("$pid")
    done
    pids=("${left[@]}")
}

menuWindows() { xdotool search --onlyvisible --name '^menu$' | wc -l; }
menusOpen() { [ "$(menuWindows)" -ge "$1" ]; }

# Somewhere on the panel without a tip: a tip shows beside the pointer after a moment's rest, and
# could lie over the name window or the readout in a screenshot.
restPointer() { xdotool mousemove $(at 640 845); }

hasFocus() { [ "$(xdotool getwindowfocus)" = "$1" ]; }

# Opens the menu under the sound's name and presses the given keys in it, which go to the window with
# the keyboard focus. "Right" opens a submenu, which is waited for before the next key.
chooseFromMenu()
{
    for tries in 1 2 3; do
        xdotool mousemove $(at 892 911) click 1
        wait_for 5 menusOpen 1 && break
        [ "$tries" -lt 3 ] || fail "the sound's menu did not open"
    done
    wait_for 2 hasFocus "$window" || xdotool windowfocus "$window"

    local open=1 key
    for key in "$@"; do
        xdotool key "$key"
        if [ "$key" = Right ]; then
            open=$((open + 1))
            wait_for 5 menusOpen "$open" || fail "no submenu opened"
        fi
    done
    wait_for 5 bash -c '! xdotool search --onlyvisible --name "^menu\$"' || fail "the menu did not close"
    restPointer
}

# Clicks the next sound's button and waits for the name to change.
nextSound()
{
    xdotool mousemove $(at 1108 911) click 1
    restPointer
    wait_for 10 lookChanged 300 "$2" "$1" name $nameWindow || fail "the next button did not change the sound"
}

tempoSaved()
{
    grep -q "<VALUE name=\"tempo\" val=\"$1\"/>" "$settings"
}

# --- 1. A factory sound from the menu. -----------------------------------------------------------
startApp init

# Init, then three presses of the next button: Ray Gun, Arcade Zap, Echo Blaster.
nextSound init next1
nextSound next1 next2
nextSound next2 next3

# Init is the menu's first item; Echo Blaster the third in the second item's submenu, Weapons.
chooseFromMenu Down Return
wait_for 10 lookSameAs init menuInit name $nameWindow || fail "choosing Init from the menu did not load Init"
chooseFromMenu Down Down Right Down Down Return
wait_for 10 lookSameAs next3 chosen name $nameWindow \
    || fail "choosing Weapons > Echo Blaster did not load the sound three after Init"
echo "chose Weapons > Echo Blaster from the menu (at ${SECONDS} s)"

# --- 2. Saved under a new name. ------------------------------------------------------------------
# "Save sound..." follows Init and the six categories.
chooseFromMenu Down Down Down Down Down Down Down Down Return
wait_for 10 xdotool search --onlyvisible --name '^Save sound$' || fail "no dialog titled \"Save sound\""
dialog="$(xdotool search --onlyvisible --name '^Save sound$' | head -n1)"
wait_for 5 hasFocus "$dialog" || xdotool windowfocus "$dialog"
xdotool key ctrl+a
xdotool type --delay 15 "Browse Check Zap"
xdotool key Return

saved="$sounds/Browse Check Zap.quorbit"
wait_for 10 test -s "$saved" || fail "no file $saved"
grep -q 'soundName="Browse Check Zap"' "$saved" || fail "the saved file does not carry the new name"
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Save sound\$'" || fail "the dialog did not close"
wait_for 10 lookChanged 300 saved chosen name $nameWindow || fail "the name window does not show the new name"
echo "saved as $saved (at ${SECONDS} s)"

# --- 3. Reloaded after a restart. ----------------------------------------------------------------
# Away from it first, so that the sound the standalone brings back at its start is not the saved one.
nextSound saved away
quitApp
startApp restarted
sameAs away restarted name $nameWindow || fail "the restarted standalone does not show the sound it was closed with"

# "My Sounds" follows Init and the six categories; the saved sound is its only one.
chooseFromMenu Down Down Down Down Down Down Down Down Right Return
wait_for 10 lookSameAs saved reloaded nameLine $nameLine || fail "choosing My Sounds > Browse Check Zap did not load it"
echo "reloaded it from My Sounds after a restart (at ${SECONDS} s)"

# --- 4. The tempo on the readout. ----------------------------------------------------------------
# The standalone starts at 120 BPM. Five notches up with Ctrl held, then a drag of 60 pixels up
# (six pixels a BPM); the pointer then leaves the readout, taking its tip with it, before each look.
wait_for 5 test -s "$settings" || fail "no settings file"
! grep -q '<VALUE name="tempo"' "$settings" || fail "the settings hold a tempo before one was set"
shot beforeTempo
xdotool mousemove $(at 756 88)
sleep 0.3  # the wheel reaches the panel only once the pointer is seen over it
xdotool keydown ctrl click --repeat 5 --delay 50 4 keyup ctrl
restPointer
wait_for 10 lookChanged 150 wheeled beforeTempo caption $caption || fail "Ctrl+wheel did not bring TEMPO to the readout"
expectTubes() { shot "$1"; changedAtLeast 100 "$2" "$1" readout $readout; }
wait_for 10 expectTubes wheeled beforeTempo || fail "Ctrl+wheel did not change the readout"
wait_for 5 tempoSaved 125.0 || fail "the settings do not hold the tempo 125.0 set by the wheel"
echo "Ctrl+wheel: 125.0 BPM on the readout and in the settings (at ${SECONDS} s)"

xdotool mousemove $(at 756 120)
sleep 0.3
xdotool keydown ctrl mousedown 1
for _ in 1 2 3 4 5; do
    xdotool mousemove_relative -- 0 -12
    sleep 0.05
done
sleep 0.2  # the last motion is taken in before the release
xdotool mouseup 1 keyup ctrl
restPointer
wait_for 10 expectTubes dragged wheeled || fail "Ctrl+drag did not change the readout"
sameAs wheeled dragged caption $caption || fail "the caption changed under a Ctrl+drag"
wait_for 5 tempoSaved 135.0 || fail "the settings do not hold the tempo 135.0 set by the drag"
echo "Ctrl+drag: 135.0 BPM on the readout and in the settings (at ${SECONDS} s)"

quitApp
tempoSaved 135.0 || fail "the settings lost the tempo when the standalone quit"

[ "$SECONDS" -lt "$deadline" ] || fail "took too long"

passed=1
echo "PASS (${SECONDS} s)"
