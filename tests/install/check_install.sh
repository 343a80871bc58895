#!/usr/bin/env bash
# Runs "./quorbit.sh install" twice into a private, fresh home, the way a user would, and checks that the
# plug-ins, the factory sounds and the renderer land in the standard folders and work there, that the
# second run changes nothing, and that nothing else in the home appears, changes or goes.
#
# Usage: check_install.sh <source folder> <build folder> <artefacts folder> <quorbit_presets> <bank.json>
set -u
src=$1 build=$2 artefacts=$3 presetTool=$4 bank=$5
work=$(mktemp -d)
home="$work/home"
uri="https://brakvoll.example/plugins/quorbit"
failures=0
trap 'rm -rf "$work"' EXIT

check() {
    local what=$1; shift
    if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

install() {
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" QUORBIT_BUILD_DIR="$build" \
        bash "$src/quorbit.sh" install > "$1" 2>&1
}

# Every file and folder under the home with its contents' checksum: what a run may have changed.
snapshot() {
    (cd "$home" && find . -mindepth 1 | sort | while read -r f; do
        if [ -f "$f" ]; then printf '%s\t%s\n' "$f" "$(md5sum < "$f" | cut -d' ' -f1)"; else echo "$f"; fi
    done)
}

vst3="$home/.vst3" lv2="$home/.lv2" bin="$home/.local/bin"
presets="$vst3/presets/Brakvoll/Brakvoll Quorbit"

# Something of the user's in each folder the install writes to, and beside them, must stay as it was.
mkdir -p "$home" "$vst3/Other Synth.vst3" "$lv2/other.lv2" "$presets" "$home/Documents"
echo mine > "$vst3/Other Synth.vst3/plugin.so"
echo mine > "$lv2/other.lv2/manifest.ttl"
echo mine > "$presets/My Own Zap.vstpreset"
echo mine > "$home/Documents/notes.txt"
before=$(snapshot)

install "$work/first.log"
check "the first install succeeds" test $? -eq 0
cat "$work/first.log"
first=$(snapshot)

check "the VST3 bundle is in ~/.vst3, as built" diff -r "$artefacts/VST3/Brakvoll Quorbit.vst3" "$vst3/Brakvoll Quorbit.vst3"
check "the LV2 bundle is in ~/.lv2, as built" diff -r "$artefacts/LV2/Brakvoll Quorbit.lv2" "$lv2/Brakvoll Quorbit.lv2"
for kind in vstpreset quorbit; do
    count=$(find "$artefacts/Presets" -name "*.$kind" | wc -l)
    check "all $count .$kind files are in the preset folder" \
        test "$(cd "$artefacts/Presets" && for f in *."$kind"; do cmp -s "$f" "$presets/$f" && echo same; done | wc -l)" -eq "$count"
done
check "quorbit-render is in ~/.local/bin, as built" cmp -s "$build/tools/quorbit-render" "$bin/quorbit-render"
check "and may be run" test -x "$bin/quorbit-render"
check "the output says where each part went" \
    bash -c "grep -qF '$vst3/Brakvoll Quorbit.vst3' '$work/first.log' && grep -qF '$lv2/Brakvoll Quorbit.lv2' '$work/first.log' && grep -qF '$presets/' '$work/first.log' && grep -qF '$bin/quorbit-render' '$work/first.log'"

# Nothing but the install's own files is new, and nothing that was there changed or went.
new=$(comm -13 <(echo "$before") <(echo "$first") | cut -f1 \
      | grep -v -e '^\./\.vst3/Brakvoll Quorbit\.vst3' -e '^\./\.lv2/Brakvoll Quorbit\.lv2' \
                -e '^\./\.vst3/presets/Brakvoll/Brakvoll Quorbit/[^/]*\.\(vstpreset\|quorbit\)$' \
                -e '^\./\.local$' -e '^\./\.local/bin$' -e '^\./\.local/bin/quorbit-render$')
check "nothing else appears in the home" test -z "$new"
[ -z "$new" ] || echo "$new"
check "the user's own files stay as they were" test -z "$(comm -23 <(echo "$before") <(echo "$first"))"

# Installing again is harmless: the same output and the very same files.
install "$work/second.log"
check "the second install succeeds" test $? -eq 0
check "the second install changes nothing" test "$first" = "$(snapshot)"
check "and says the same" diff "$work/first.log" "$work/second.log"

# The installed LV2 bundle works where it landed: lilv lists the presets and each loads exactly.
count=$(find "$artefacts/Presets" -name "*.vstpreset" | wc -l)
listed=$(LV2_PATH="$lv2" lv2info "$uri" 2>/dev/null | sed -n '/Presets:/,/^$/p' | grep -c $'^\t         [^ ]')
check "lv2info lists the installed bundle's $count presets, Init among them, once each" test "$listed" -eq "$count"
"$presetTool" check-lv2 "$bank" "$presets" "$lv2/Brakvoll Quorbit.lv2" > "$work/lilv.log" 2>&1
check "every installed LV2 preset loads exactly" test $? -eq 0
grep -v '^ok' "$work/lilv.log"

# The installed renderer works as the README shows: ten variations of a factory sound, one file each.
sound=$(env HOME="$home" "$bin/quorbit-render" --list | head -n 1 | awk -F '  +' '{ print $1 }')
env HOME="$home" "$bin/quorbit-render" --sound "$sound" --notes 60 --variations 10 --amount 20 --seed 7 \
    --out "$work/renders" > "$work/render.log" 2>&1
check "the installed quorbit-render writes ten variations of \"$sound\"" \
    test "$(find "$work/renders" -name '*-60-v*.wav' | wc -l)" -eq 10
cat "$work/render.log"

[ $failures -eq 0 ] || echo "$failures install check(s) failed"
exit $failures
