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
source "$(dirname "$0")/../support/jack_standalone.sh"
source "$(dirname "$0")/../support/wait_for.sh"

app="${1:?usage: $0 <standalone binary>}"
deadline=$((SECONDS + 90))

for tool in Xvfb jackd jack_lsp xdotool import compare convert; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (packages: xvfb xdotool imagemagick jackd2)"
        exit 77
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quorbit-gui.XXXXXX")"
pids=()
passed=0

cleanup()
{
    # Stop what this script started, newest first, and give each a moment before insisting.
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

    if [ "$passed" = 1 ] && [ -z "${QUORBIT_GUI_KEEP:-}" ]; then
        rm -rf "$work"
    else
        echo "screenshots and logs kept in $work"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail()
{
    echo "FAIL: $*"
    exit 1
}

# --- A private X server: 1600 x 1200, so the editor opens at scale 1 (1280 x 1000). ---------------
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
wait_for 10 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# --- A private JACK server with the dummy driver, under a name no one else uses. -----------------
start_dummy_jack "$work/jackd.log"
pids+=("$jack_pid")

wait_for 10 jack_lsp || fail "jackd did not start"

# --- The standalone, with its settings in a private home pointing it at JACK. -------------------
use_private_home_on_jack "$work/home"

"$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

wait_for 30 xdotool search --name '^Brakvoll Quorbit$' || fail "no window titled \"Brakvoll Quorbit\""
window="$(xdotool search --name '^Brakvoll Quorbit$' | head -n1)"

wait_for 20 bash -c "jack_lsp | grep -q 'Brakvoll Quorbit'" || fail "the standalone did not open its JACK output"

# The window is mapped and holds the whole editor: at least the panel's width.
windowHoldsTheEditor()
{
    xdotool search --onlyvisible --name '^Brakvoll Quorbit$' | grep -qx "$window" || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" -ge 1280 ] && [ "$HEIGHT" -ge 1000 ]
}
wait_for 20 windowHoldsTheEditor || fail "the window did not open at the editor's size"

# The editor sits at the bottom of the window, between equal side borders.
eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(((WIDTH - 1280) / 2))
originX=$((X + border))
originY=$((Y + HEIGHT - 1000 - border))
[ "$border" -ge 0 ] && [ "$border" -lt 40 ] || fail "unexpected window size ${WIDTH}x${HEIGHT}"

shot()
{
    import -window root "$work/$1.png" || fail "screenshot $1"
}

# Crops a panel rectangle (x y w h, panel pixels) out of a screenshot.
crop()
{
    convert "$work/$1.png" -crop "${4}x${5}+$((originX + $2))+$((originY + $3))" +repage "$work/$1-$6.png"
}

# Number of pixels of a panel rectangle that differ noticeably between two screenshots.
changedPixels()
{
    local before="$1" after="$2" name="$3"
    shift 3
    crop "$before" "$@" "$name"
    crop "$after" "$@" "$name"
    compare -metric AE -fuzz 12% "$work/$before-$name.png" "$work/$after-$name.png" null: 2>&1 | cut -d' ' -f1
}

# True when at least min pixels of the rectangle changed between the two screenshots.
changedAtLeast()
{
    local min="$1"
    shift
    local n
    n="$(changedPixels "$@")"
    [ "${n%.*}" -ge "$min" ] 2> /dev/null
}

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

at()
{
    echo "$((originX + $1)) $((originY + $2))"
}

# The starting picture: the panel painted, not the black of an empty window. An idle panel repaints
# nothing, so once painted it stays as it is.
panelPainted()
{
    shot idle
    local mean
    mean="$(convert "$work/idle.png" -crop "1280x1000+${originX}+${originY}" -format '%[fx:int(1000*mean)]' info:)"
    [ "$mean" -ge 50 ]
}
wait_for 20 panelPainted || fail "the panel was not painted"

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
sameAs()
{
    local n
    n="$(changedPixels "$1" "$2" "$3" "$4" "$5" "$6" "$7")"
    [ "${n%.*}" -le 20 ] 2> /dev/null
}
lookSameAs() { shot "$2"; sameAs "$1" "$2" "$3" "$4" "$5" "$6" "$7"; }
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
