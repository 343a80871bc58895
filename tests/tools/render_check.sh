#!/usr/bin/env bash
# Runs quorbit-render as a user would: the same arguments give the same bytes, a batch of variations
# gives one file per seed and note, and every mistake ends with a message, exit status 2 and no file.
#
# Usage: render_check.sh <quorbit-render>
set -u
render=$1
work=$(mktemp -d)
failures=0
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

check() {
    local what=$1; shift
    if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# The first factory sound, whatever the bank calls it.
sound=$("$render" --list | head -n 1 | awk -F '  +' '{ print $1 }')
check "--list names the factory sounds with their categories" \
    test "$("$render" --list | awk -F '  +' 'NF >= 2' | wc -l)" -ge 1
echo "rendering \"$sound\""

batch=(--sound "$sound" --notes 48,60 --length 0.3 --variations 3 --amount 25 --seed 41 --format wav16)
"$render" "${batch[@]}" --out "$work/one" > /dev/null
"$render" "${batch[@]}" --out "$work/two" > /dev/null
check "a batch writes one file per seed and note" test "$(ls "$work/one" | wc -l)" -eq 6
check "the same arguments give byte-identical files" diff -r "$work/one" "$work/two"
slug=$(ls "$work/one" | head -n 1 | sed 's/-[0-9]*-v[0-9]*\.wav$//')
for name in "$slug-48-v41.wav" "$slug-60-v43.wav"; do
    check "$name is there" test -f "$work/one/$name"
done
check "the files are 16-bit WAV" bash -c "soxi -b '$work/one/$slug-60-v41.wav' 2>/dev/null | grep -qx 16"

"$render" --sound "$sound" --normalise -1 --format float --rate 44100 --out "$work/plain" > /dev/null
check "the sound itself, normalised, at another rate and as floating point" \
    bash -c "soxi -r '$work/plain/$slug-60.wav' 2>/dev/null | grep -qx 44100 && soxi -e '$work/plain/$slug-60.wav' 2>/dev/null | grep -qi 'floating'"
peak=$(sox "$work/plain/$slug-60.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
check "its peak is at -1 dBFS ($peak)" awk -v p="$peak" 'BEGIN { exit !(p > -1.01 && p < -0.99) }'

# Every mistake: status 2, a message, and nothing written anywhere.
mkdir -p "$work/locked" && chmod 555 "$work/locked"
echo file > "$work/a-file"
cases=(
    "no arguments|"
    "an unknown option|--sound|$sound|--out|$work/new|--loud"
    "no sound|--out|$work/new"
    "no folder|--sound|$sound"
    "an unknown sound|--sound|No Such Sound Anywhere|--out|$work/new"
    "a missing state file|--sound|$work/missing.quorbit|--out|$work/new"
    "a file that is no state|--sound|$work/a-file|--out|$work/new"
    "a note out of range|--sound|$sound|--notes|60,128|--out|$work/new"
    "a note that is no number|--sound|$sound|--notes|C4|--out|$work/new"
    "a note given twice|--sound|$sound|--notes|60,60|--out|$work/new"
    "a velocity of 0|--sound|$sound|--velocity|0|--out|$work/new"
    "a negative length|--sound|$sound|--length|-1|--out|$work/new"
    "no variations|--sound|$sound|--variations|0|--out|$work/new"
    "an amount over 100|--sound|$sound|--variations|2|--amount|150|--out|$work/new"
    "a negative seed|--sound|$sound|--seed|-3|--out|$work/new"
    "an unknown format|--sound|$sound|--format|mp3|--out|$work/new"
    "a rate of 100 Hz|--sound|$sound|--rate|100|--out|$work/new"
    "a tempo of nothing|--sound|$sound|--tempo|fast|--out|$work/new"
    "a normalising level over full scale|--sound|$sound|--normalise|3|--out|$work/new"
    "an option given twice|--sound|$sound|--notes|60|--notes|61|--out|$work/new"
    "an option without its value|--sound|$sound|--out"
    "a folder that is a file|--sound|$sound|--out|$work/a-file"
    "a folder that cannot be made|--sound|$sound|--out|/proc/quorbit-render-check"
    "a folder that cannot be written|--sound|$sound|--variations|2|--out|/proc/self"
    "--list with more|--list|--sound|$sound"
)
[ "$(id -u)" -ne 0 ] && cases+=("a read-only folder|--sound|$sound|--out|$work/locked")

before=$(cd "$work" && find . | sort)
for row in "${cases[@]}"; do
    IFS='|' read -r -a fields <<< "$row"
    what=${fields[0]}
    args=("${fields[@]:1}")
    "$render" "${args[@]}" > "$work/.out" 2> "$work/.err"
    status=$?
    check "$what: exit status 2 ($status)" test $status -eq 2
    check "$what: says why" test -s "$work/.err"
    head -n 1 "$work/.err"
    rm -f "$work/.out" "$work/.err"
    check "$what: writes nothing" test "$before" = "$(cd "$work" && find . | sort)"
done

[ $failures -eq 0 ] || echo "$failures renderer check(s) failed"
exit $failures
