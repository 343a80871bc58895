#!/usr/bin/env bash
# Uses the standalone instrument as a person would, on a private X server and a private JACK server
# with the dummy driver: waits for its window, hovers and drags a knob, plays three notes on the
# computer keyboard, and checks from screenshots that the knob, the nixie readout, the voice lamps
# and the level meters changed on screen; then drags the resize corner past the screen's corner and
# checks that the window stops at the screen's edges.
#
# Usage: standalone_check.sh <path to the "Brakvoll Quorbit" standalone binary>
# Exit status: 0 passed, 1 failed, 77 skipped (a needed tool is missing).
# Set QUORBIT_GUI_KEEP=1 to keep the screenshots of a passing run.

set -u
app="${1:?usage: $0 <standalone binary>}"
source "$(dirname "$0")/../support/standalone_session.sh"
deadline=$((SECONDS + 90))

skip_without "xvfb xdotool imagemagick jackd2" Xvfb jackd jack_lsp xdotool import compare convert
begin_session gui

start_standalone
wait_for 20 bash -c "jack_lsp | grep -q 'Brakvoll Quorbit'" || fail "the standalone did not open its JACK output"

# Reports how many pixels changed, and fails when fewer than min did.
expectChange()
{
    local what="$1" min="$2"
    shift 2
    local n
    n="$(changedPixels "$@")"
    echo "$what: $n pixels changed (at ${SECONDS} s)"
    [ "${n%.*}" -ge "$min" ] 2> /dev/null || fail "$what did not change on screen"
}

# One look: takes the screenshot `after` and succeeds when each of the given changes against `before`
# shows, each change given as "min name x y w h" (wait_for repeats the look).
shotUntilChanged()
{
    local before="$1" after="$2"
    shift 2
    shot "$after"
    local change
    for change in "$@"; do
        # shellcheck disable=SC2086
        set -- $change
        changedAtLeast "$1" "$before" "$after" "$2" "$3" "$4" "$5" "$6" || return 1
    done
}

# The starting picture: the panel painted, not the black of an empty window.
wait_for 20 panel_painted idle || fail "the panel was not painted"

# Hover the decay knob: the readout switches from the cutoff to the decay.
xdotool mousemove $(at 241 604)
wait_for 10 shotUntilChanged idle hover "200 readout 637 38 240 100"
expectChange "readout after hovering the decay knob" 200 idle hover readout 637 38 240 100

# Drag it up: the knob turns and the readout follows (a longer decay also makes the notes ring).
xdotool mousedown 1
for _ in $(seq 1 12); do
    xdotool mousemove_relative -- 0 -15
    sleep 0.03
done
xdotool mouseup 1
wait_for 10 shotUntilChanged hover dragged "100 knob 204 567 73 73" "100 readout 637 54 240 84"
expectChange "decay knob after the drag" 100 hover dragged knob 204 567 73 73
expectChange "readout after the drag" 100 hover dragged readout 637 54 240 84

# Move away from the knob, then play three notes on the computer keyboard.
# (Only the lamps and meters are compared below, and nothing moves them before a note plays.)
xdotool mousemove $(at 640 845)
shot before-notes
xdotool windowfocus "$window" 2> /dev/null
hasFocus() { [ "$(xdotool getwindowfocus)" = "$window" ]; }
wait_for 5 hasFocus || fail "the window did not take the keyboard focus"
# The notes decay while held, so each look starts them again: a look that came too early for a busy
# machine is not followed by one that comes too late.
playAndLook()
{
    xdotool keyup z keyup e keyup t keydown z keydown e keydown t
    shotUntilChanged before-notes playing "100 lamps 390 42 180 48" "30 meterL 904 40 92 64" "30 meterR 1012 40 92 64"
}
wait_for 10 playAndLook
xdotool keyup z keyup e keyup t

expectChange "voice lamps while playing" 100 before-notes playing lamps 390 42 180 48
expectChange "left meter while playing" 30 before-notes playing meterL 904 40 92 64
expectChange "right meter while playing" 30 before-notes playing meterR 1012 40 92 64

# The sound strip. The drag above moved a control, so the name window shows the edited mark; Ctrl+Z
# takes the drag back and the mark goes, Ctrl+Shift+Z brings both back, and the next button loads the
# next sound under its own name.
nameWindow="704 878 376 66"

# shellcheck disable=SC2086
{
    shot edited
    expectChange "name window once a control moved" 30 idle edited name $nameWindow
    xdotool key ctrl+z
    wait_for 10 lookSameAs idle undone name $nameWindow || fail "Ctrl+Z did not clear the edited mark"
    expectChange "decay knob after Ctrl+Z" 100 dragged undone knob 204 567 73 73
    xdotool key ctrl+shift+z
    wait_for 10 shotUntilChanged idle redone "30 name $nameWindow" || fail "Ctrl+Shift+Z did not redo the drag"
    sameAs dragged redone knob 204 567 73 73 || fail "Ctrl+Shift+Z did not turn the decay knob back"
    xdotool mousemove $(at 1108 911) click 1
    wait_for 10 shotUntilChanged redone next "300 name $nameWindow" || fail "the next button did not change the sound's name"
    xdotool mousemove $(at 640 845)
}

# Drag the resize corner to the far corner of the screen and on: the window stops at the screen's edges.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + WIDTH - 10)) $((Y + HEIGHT - 10))
sleep 0.3  # the press lands on the corner only once the pointer is seen there
xdotool mousedown 1
for _ in $(seq 1 8); do
    xdotool mousemove_relative -- 60 60
    sleep 0.05
done
xdotool mousemove 1599 1199
sleep 0.3  # the last motion is taken in before the release
xdotool mouseup 1

# The window has grown and holds its size.
lastGeometry=""
windowSettled()
{
    local now
    now="$(xdotool getwindowgeometry --shell "$window")"
    eval "$now"
    [ "$WIDTH" -gt 1288 ] && [ "$now" = "$lastGeometry" ] && return 0
    lastGeometry="$now"
    return 1
}
wait_for 10 windowSettled
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window after dragging its corner to the screen's corner: ${WIDTH}x${HEIGHT} at ${X},${Y}"
[ $((X + WIDTH)) -le 1600 ] && [ $((Y + HEIGHT)) -le 1200 ] || fail "the window grew past the screen"
[ "$WIDTH" -gt 1288 ] || fail "the window did not grow"

kill -0 "$app_pid" 2> /dev/null || fail "the standalone is no longer running"
[ "$SECONDS" -lt "$deadline" ] || fail "took too long"

passed=1
echo "PASS"
