# Sourced by the GUI checks. They wait for what they need to see, not for a fixed time: a loaded
# machine can take longer than any pause chosen on a quiet one.

# wait_for <seconds> <command> [arguments...]
# Runs the command (a program or a shell function) every tenth of a second until it succeeds (status 0)
# or the seconds have passed (status 1); also gives up once the calling script's own $deadline (a value
# of $SECONDS) has passed, when it set one. The command's output is discarded.
wait_for()
{
    local limit=$((SECONDS + $1 + 1))
    shift

    while true; do
        "$@" > /dev/null 2>&1 && return 0
        [ "$SECONDS" -lt "$limit" ] || return 1
        [ -z "${deadline:-}" ] || [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
