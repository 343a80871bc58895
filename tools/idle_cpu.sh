#!/usr/bin/env bash
# Measures what the standalone instrument costs while it sits idle with its window open: the CPU time
# of each of its threads (and of the X server that shows it) over a stretch of wall time, as a
# percentage of one core.
#
#   tools/idle_cpu.sh <standalone binary> [seconds] [away|over]
#                                                     starts a private X server (1366 x 768) and a
#                                                     private JACK server with the dummy driver, opens
#                                                     the standalone on them, rests the mouse pointer
#                                                     away from the window (default) or over the
#                                                     panel, waits for it to settle and measures it
#   tools/idle_cpu.sh --pid <pid> [seconds]           measures a process that is already running
#
# Times come from /proc/<pid>/task/<tid>/schedstat (nanoseconds on the CPU), so short threads and
# small figures are not lost to the 10 ms tick of /proc/<pid>/task/<tid>/stat. Default: 10 seconds.

set -u

seconds=10
target=""
xserver=""

# Prints "<tid> <name> <ns on cpu>" for every thread of a process.
threadTimes()
{
    local pid="$1" task tid
    for task in /proc/"$pid"/task/*; do
        tid="${task##*/}"
        [ -r "$task/schedstat" ] || continue
        printf '%s\t%s\t%s\t%s\n' "$tid" "$(tr ' ' '_' < "$task/comm" 2> /dev/null)" "$(cut -d' ' -f1 "$task/schedstat")" \
            "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2> /dev/null)"
    done
}

# Measures a process (and, if given, the X server) for $seconds and prints the table.
measure()
{
    local pid="$1" before after xBefore xAfter start end
    before="$(threadTimes "$pid")"
    [ -n "$xserver" ] && xBefore="$(cut -d' ' -f1 "/proc/$xserver/schedstat")"
    start="$(date +%s%N)"
    sleep "$seconds"
    after="$(threadTimes "$pid")"
    [ -n "$xserver" ] && xAfter="$(cut -d' ' -f1 "/proc/$xserver/schedstat")"
    end="$(date +%s%N)"

    echo "CPU (and voluntary context switches) over $(awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e9 }') s, percent of one core:"
    awk -v wall=$((end - start)) -F'\t' '
        NR == FNR { was[$1] = $3; slept[$1] = $4; next }
        {
            used = $3 - ($1 in was ? was[$1] : 0)
            waits = $4 - ($1 in slept ? slept[$1] : 0)
            total += used
            wakeups += waits
            printf "  %-8s %-22s %6.2f %%  %7.1f wake-ups/s\n", $1, $2, 100 * used / wall, waits * 1e9 / wall
        }
        END { printf "  %-31s %6.2f %%  %7.1f wake-ups/s\n", "total", 100 * total / wall, wakeups * 1e9 / wall }' \
        <(echo "$before") <(echo "$after")

    if [ -n "$xserver" ]; then
        awk -v used=$((xAfter - xBefore)) -v wall=$((end - start)) \
            'BEGIN { printf "  %-31s %6.2f %%\n", "X server (Xvfb)", 100 * used / wall }'
    fi
}

if [ "${1:-}" = "--pid" ]; then
    target="${2:?usage: $0 --pid <pid> [seconds]}"
    seconds="${3:-10}"
    measure "$target"
    exit 0
fi

app="${1:?usage: $0 <standalone binary> [seconds] [away|over] | --pid <pid> [seconds]}"
seconds="${2:-10}"
pointer="${3:-away}"
source "$(dirname "$0")/../tests/support/jack_standalone.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorbit-idle.XXXXXX")"
pids=()

cleanup()
{
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2> /dev/null
        wait "${pids[i]}" 2> /dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xserver=$!
pids+=($xserver)

for _ in $(seq 1 100); do
    grep -q '[0-9]' "$work/display" && break
    sleep 0.1
done

export DISPLAY=":$(head -n1 "$work/display")"
start_dummy_jack "$work/jackd.log"
pids+=("$jack_pid")
sleep 2
use_private_home_on_jack "$work/home"

"$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

for _ in $(seq 1 300); do
    xdotool search --name '^Brakvoll Quorbit$' > /dev/null 2>&1 && break
    sleep 0.1
done

# Let the window settle (first paints, device start-up) before measuring, with the pointer resting
# in a corner of the screen or on the panel near the top of the window.
sleep 2

if [ "$pointer" = over ]; then
    window="$(xdotool search --name '^Brakvoll Quorbit$' | head -n1)"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 40)) 2> /dev/null
    xdotool mousemove_relative 1 1 2> /dev/null
else
    xdotool mousemove 0 0 2> /dev/null
fi

sleep 3
echo "standalone pid $app_pid on display $DISPLAY, pointer $pointer"
measure "$app_pid"
