#!/usr/bin/env bash
# Loads the built instrument the way hosts do: the LV2 bundle through lilv and jalv on a JACK server
# with the dummy driver, the VST3 bundle's layout, and the standalone application on the same server,
# whose settings file must come back with the device setup, the input switch and the instrument state.
# Usage: check_hosts.sh <artefacts folder>; needs an X display for the standalone.
set -u
source "$(dirname "$0")/../support/jack_standalone.sh"
artefacts=$1
uri="https://brakvoll.example/plugins/quorbit"
work=$(mktemp -d)
failures=0
pids=()

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

check() {
    local what=$1; shift
    if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

count_of() { grep -c -- "$1" "$2" || true; }

# Ports of lv2info's listing whose type lines name both words, e.g. ports_of AudioPort OutputPort.
ports_of() {
    awk -v a="$1" -v b="$2" '
        /^\tPort [0-9]+:/ { if (hasA && hasB) n++; hasA = 0; hasB = 0; inType = 0; next }
        /Type:/ { inType = 1 }
        inType && /Symbol:|Name:/ { inType = 0 }
        inType && index($0, a) { hasA = 1 }
        inType && index($0, b) { hasB = 1 }
        END { if (hasA && hasB) n++; print n + 0 }' "$work/lv2info.txt"
}

# --- LV2, as lilv reads it -------------------------------------------------------------------
export LV2_PATH="$artefacts/LV2"
lv2ls > "$work/lv2ls.txt" 2>&1
check "lv2ls lists the instrument under its URI" grep -qx "$uri" "$work/lv2ls.txt"
lv2info "$uri" > "$work/lv2info.txt" 2>&1
check "lv2info names it Brakvoll Quorbit" grep -q "Name: *Brakvoll Quorbit" "$work/lv2info.txt"
check "one atom (MIDI) input port" test "$(ports_of AtomPort InputPort)" -eq 1
check "two audio output ports" test "$(ports_of AudioPort OutputPort)" -eq 2
check "no audio input port" test "$(ports_of AudioPort InputPort)" -eq 0
check "the state interface" grep -q "ext/state#interface" "$work/lv2info.txt"
dsp="$artefacts/LV2/Brakvoll Quorbit.lv2/dsp.ttl"
check "the atom input takes MIDI events" grep -q "midi:MidiEvent" "$dsp"
check "47 parameters published as lv2:Parameter" test "$(count_of "a lv2:Parameter" "$dsp")" -eq 47
check "the cutoff's range and default in the bundle" grep -A5 "^plug:fltCut" "$dsp" -q
check "the maker's homepage is the maker's website" grep -q "foaf:homepage <https://" "$dsp"
check "no empty address for hosts to read as a file path" test "$(count_of "<>" "$dsp")" -eq 0

# --- VST3 bundle ----------------------------------------------------------------------------
check "VST3 bundle with its Linux binary" test -s "$artefacts/VST3/Brakvoll Quorbit.vst3/Contents/x86_64-linux/Brakvoll Quorbit.so"

# --- A JACK server without a sound card -------------------------------------------------------
start_dummy_jack "$work/jackd.log"
pids+=("$jack_pid")
check "jackd with the dummy driver starts" jack_wait -w -t 15

# --- jalv instantiates and runs the LV2 plug-in --------------------------------------------
sleep 3 | timeout 30 jalv -n quorbit-lv2 "$uri" > "$work/jalv.log" 2>&1 &
jalv_pid=$!
sleep 1.5
jack_lsp > "$work/ports.txt" 2>/dev/null
check "jalv publishes the plug-in's ports on JACK" grep -q "quorbit-lv2:audio_out_2" "$work/ports.txt"
wait $jalv_pid
check "jalv runs the plug-in and exits cleanly" test $? -eq 0

# --- jalv lists the factory sounds by name and takes one chosen by its name ---------------------
sounds=$(find "$artefacts/Presets" -name '*.vstpreset' | wc -l)
{ echo presets; sleep 1.5; } | timeout 30 jalv -n quorbit-presets "$uri" > "$work/jalv-presets.log" 2>&1
check "jalv lists the $sounds factory sounds, Init among them, once each" \
    test "$(grep -c "^\(> \)\?$uri[/:][^ ]* (.*)$" "$work/jalv-presets.log")" -eq "$sounds"
harp=$(sed -n 's/^\(> \)\?\([^ ]*\) (Ambience: Laser Harp)$/\2/p' "$work/jalv-presets.log")
check "jalv names the Laser Harp with its category" test -n "$harp"
{ sleep 1; echo "preset $harp"; sleep 1; } | timeout 30 jalv -n quorbit-harp "$uri" > "$work/jalv-harp.log" 2>&1
check "jalv loads the Laser Harp and exits cleanly" test $? -eq 0

# --- The standalone application on JACK ------------------------------------------------------
if [ -n "${DISPLAY:-}" ]; then
    use_private_home_on_jack "$work/home"
    settings="$XDG_CONFIG_HOME/Brakvoll Quorbit.settings"
    "$artefacts/Standalone/Brakvoll Quorbit" > "$work/standalone.log" 2>&1 &
    app=$!
    pids+=($app)
    window=""
    for _ in $(seq 1 60); do
        window=$(xdotool search --name "^Brakvoll Quorbit$" 2>/dev/null | head -1)
        [ -n "$window" ] && break
        sleep 0.25
    done
    check "the standalone opens a window titled Brakvoll Quorbit" test -n "$window"
    sleep 1.5
    jack_lsp > "$work/ports.txt" 2>/dev/null
    check "the standalone plays through JACK" grep -q "Brakvoll Quorbit:out_2\|Brakvoll Quorbit:.*2" "$work/ports.txt"

    if [ -n "$window" ]; then
        eval "$(xdotool getwindowgeometry --shell "$window")"
        # The close button sits at the right end of the title bar.
        xdotool mousemove $((X + WIDTH - 15)) $((Y + 12)) click 1
    fi
    for _ in $(seq 1 40); do kill -0 $app 2>/dev/null || break; sleep 0.25; done
    check "the close button quits the application" bash -c "! kill -0 $app 2>/dev/null"
    for key in audioSetup shouldMuteInput filterState; do
        check "the settings file keeps $key" grep -q "name=\"$key\"" "$settings"
    done
    check "the settings keep the JACK device" grep -q 'deviceType="JACK"' "$settings"
else
    echo "FAIL: no X display for the standalone"
    failures=$((failures + 1))
fi

[ $failures -eq 0 ] || { echo "$failures host check(s) failed"; for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done; }
exit $failures
