# Shared by the checks that use the standalone as a person would, on a private X server and a private
# JACK server with the dummy driver. Source it; the check sets `app` (the standalone binary) and may set
# `deadline` (a value of $SECONDS that every wait gives up at).

source "$(dirname "${BASH_SOURCE[0]}")/jack_standalone.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"

# skip_without <packages> <tool>...: skips the check (exit 77) when a tool is not installed.
skip_without()
{
    local packages="$1" tool
    shift

    for tool in "$@"; do
        if ! command -v "$tool" > /dev/null; then
            echo "SKIP: $tool is not installed (packages: $packages)"
            exit 77
        fi
    done
}

fail()
{
    echo "FAIL: $*"
    exit 1
}

# begin_session <name>: a work folder for screenshots and logs (removed when the check passed, unless
# QUORBIT_GUI_KEEP=1), a private X server of 1600 x 1200 so the editor opens at scale 1 (1280 x 1000),
# a private JACK server under a name no one else uses, and a private home whose settings select it.
# Whatever the check starts and adds to `pids` is stopped when it exits, newest first.
begin_session()
{
    work="$(mktemp -d "${TMPDIR:-/tmp}/quorbit-$1.XXXXXX")"
    pids=()
    passed=0
    trap end_session EXIT
    trap 'exit 1' INT TERM

    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
    pids+=($!)
    wait_for 10 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"

    start_dummy_jack "$work/jackd.log"
    pids+=("$jack_pid")
    wait_for 10 jack_lsp || fail "jackd did not start"

    use_private_home_on_jack "$work/home"
}

end_session()
{
    # Give each a moment before insisting.
    local i pid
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

# start_standalone: starts the standalone (its output added to $work/app.log) and waits until its window
# is mapped and holds the whole editor. Leaves its pid in app_pid (also in pids), its window in `window`
# and the panel's top-left corner on the screen in originX, originY: the editor sits at the bottom of
# the window, between equal side borders.
start_standalone()
{
    "$app" >> "$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")

    wait_for 30 xdotool search --onlyvisible --name '^Brakvoll Quorbit$' \
        || fail "no window titled \"Brakvoll Quorbit\""
    window="$(xdotool search --onlyvisible --name '^Brakvoll Quorbit$' | head -n1)"

    windowHoldsTheEditor()
    {
        xdotool search --onlyvisible --name '^Brakvoll Quorbit$' | grep -qx "$window" || return 1
        eval "$(xdotool getwindowgeometry --shell "$window")"
        [ "$WIDTH" -ge 1280 ] && [ "$HEIGHT" -ge 1000 ]
    }
    wait_for 20 windowHoldsTheEditor || fail "the window did not open at the editor's size"

    eval "$(xdotool getwindowgeometry --shell "$window")"
    local border=$(((WIDTH - 1280) / 2))
    originX=$((X + border))
    originY=$((Y + HEIGHT - 1000 - border))
    [ "$border" -ge 0 ] && [ "$border" -lt 40 ] || fail "unexpected window size ${WIDTH}x${HEIGHT}"
}

# --- Looking at the panel --------------------------------------------------------------------------

shot()
{
    import -window root "$work/$1.png" || fail "screenshot $1"
}

# Crops a panel rectangle (x y w h, panel pixels) out of a screenshot: crop <shot> x y w h <name>.
crop()
{
    convert "$work/$1.png" -crop "${4}x${5}+$((originX + $2))+$((originY + $3))" +repage "$work/$1-$6.png"
}

# Number of pixels of a panel rectangle that differ noticeably between two screenshots:
# changedPixels <before> <after> <name> x y w h.
changedPixels()
{
    local before="$1" after="$2" name="$3"
    shift 3
    crop "$before" "$@" "$name"
    crop "$after" "$@" "$name"
    compare -metric AE -fuzz 12% "$work/$before-$name.png" "$work/$after-$name.png" null: 2>&1 | cut -d' ' -f1
}

# True when at least min pixels of the rectangle changed: changedAtLeast <min> <before> <after> <name> x y w h.
changedAtLeast()
{
    local min="$1" n
    shift
    n="$(changedPixels "$@")"
    [ "${n%.*}" -ge "$min" ] 2> /dev/null
}

# True when the rectangle looks the same in both: sameAs <before> <after> <name> x y w h.
sameAs()
{
    local n
    n="$(changedPixels "$@")"
    [ "${n%.*}" -le 20 ] 2> /dev/null
}

# One look (wait_for repeats it): a new screenshot `after` whose rectangle is the same as in `before`:
# lookSameAs <before> <after> <name> x y w h.
lookSameAs()
{
    shot "$2"
    sameAs "$1" "$2" "${@:3}"
}

# True once the screenshot <shot> shows the panel painted, not the black of an empty window (one look;
# wait_for repeats it). An idle panel repaints nothing, so once painted it stays as it is.
panel_painted()
{
    shot "$1"
    local mean
    mean="$(convert "$work/$1.png" -crop "1280x1000+${originX}+${originY}" -format '%[fx:int(1000*mean)]' info:)"
    [ "$mean" -ge 50 ]
}

# The screen position of a panel point.
at()
{
    echo "$((originX + $1)) $((originY + $2))"
}
