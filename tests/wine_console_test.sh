#!/bin/bash
# tamoz.exe in a real console: wine in a tmux pane gives the program a
# console of its own. Checks the page pause (Ctrl-C is an ordinary key there)
# and what the console functions show: UTF-16 through WriteConsoleW,
# "\r" and "\n" as on a terminal, and the progress line on standard error.
#   wine_console_test.sh WINE TAMOZ_EXE CONSOLE_PROBE_EXE
# Exit status 77: skipped (no tmux).
set -u
wine=$1 tamoz=$2 probe=$3
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/tamoz-wine-console-XXXXXX")
runs=0
tmux="tmux -L tamoz-wine-$$-$runs -f /dev/null"
trap '$tmux kill-server >/dev/null 2>&1; rm -rf "$dir"' EXIT
failed=0

# A level-0 header and its 4 data bytes, method and name given as printf
# escapes, then the name's length.
header0() {
    local body sum=0 byte
    body=$(printf -- "$1"'\x04\0\0\0\x04\0\0\0\x21\x4c\x8c\x5a\x20\0'"$(printf '\\x%02x' "$3")$2"'\x34\x12' | od -An -v -tx1)
    for byte in $body; do sum=$(( (sum + 0x$byte) & 255 )); done
    printf "$(printf '\\x%02x\\x%02x' "$(echo $body | wc -w)" "$sum")"
    printf -- "$1"'\x04\0\0\0\x04\0\0\0\x21\x4c\x8c\x5a\x20\0'"$(printf '\\x%02x' "$3")$2"'\x34\x12'
    printf 'data'
}
# One archive entry and the end marker.
archive() { header0 '-lh0-' 'FILE.TXT' 8; printf '\0'; }

screen() { $tmux capture-pane -p -t t 2>/dev/null; }
# Waits (a bounded time) until grep, given the options before the last
# argument, finds the last argument on the screen.
wait_grep() {
    for _ in $(seq 1 300); do
        screen | grep -q "$@" && return 0
        sleep 0.2
    done
    return 1
}
# Waits until the screen holds text.
wait_for() { wait_grep -F -- "$1" || { echo "not on the screen: $1"; screen; return 1; }; }
# Waits until a line of the screen is the text (an extended regular
# expression) and blanks.
wait_for_line() { wait_grep -xE -- "$1 *" || { echo "no line on the screen is: $1"; screen; return 1; }; }
# Runs the command given as words in a new pane, in $dir.
start() {
    { printf 'cd %q || exit 1\n' "$dir"; printf '%q ' "$@"; printf '\necho EXIT=$?\nsleep 60\n'; } > "$dir/run.sh"
    $tmux kill-server >/dev/null 2>&1
    runs=$((runs + 1))
    tmux="tmux -L tamoz-wine-$$-$runs -f /dev/null"  # a server of its own for each run
    TERM=xterm $tmux new-session -d -x 150 -y 60 -s t "bash '$dir/run.sh'"
}
check() { if ! "$@"; then failed=1; fi; }

files=()
for i in $(seq 10 34); do archive > "$dir/F$i.LZH"; files+=("F$i.LZH"); done
start env TZ=UTC0 "$wine" "$tamoz" /A /T- "${files[@]}"
if wait_for "  --more--"; then
    sleep 0.5
    if screen | grep -qF "transact/total"; then echo "no pause for the key"; failed=1; fi
    $tmux send-keys -t t C-c
    check wait_for "transact/total :  0 / 25"
    check wait_for "EXIT=0"
else
    failed=1
fi

# Keys typed ahead at a pause are discarded: the next pause waits for a key of its own.
files=()
for i in $(seq 10 59); do archive > "$dir/G$i.LZH"; files+=("G$i.LZH"); done
start env TZ=UTC0 "$wine" "$tamoz" /A /T- "${files[@]}"
if wait_for "  --more--"; then
    $tmux send-keys -t t ab  # two keys at once
    check wait_for "G51.LZH"
    sleep 0.5
    if screen | grep -qF "G52.LZH"; then echo "a key typed ahead went on to the next pause"; failed=1; fi
    $tmux send-keys -t t x
    check wait_for "transact/total :  0 / 50"
else
    failed=1
fi

# On the console, control bytes in the listing's method and extension fields
# show as "?", as in names: the method byte 0x07 would ring the bell, the
# extension ESC [ J clear the screen.
{ header0 '-lh\x07-' 'a.\x1b[J' 5; printf '\0'; } > "$dir/ctl.lzh"
start env TZ=UTC0 "$wine" "$tamoz" /A2 /T- ctl.lzh
check wait_for "EXIT=0"
check wait_for " ?0? 1234 ?[J "
check wait_for "5:a.?[J"

# The dry run's last line and the JSON report go to the console too.
archive > "$dir/日本.lzh"
start env TZ=UTC0 "$wine" "$tamoz" /N /A 日本.lzh
check wait_for "EXIT=0"
check wait_for "dry run (/N): nothing was changed"
start env TZ=UTC0 "$wine" "$tamoz" --json /T- 日本.lzh
check wait_for "EXIT=0"
check wait_for '{"file": "日本.lzh", "path": {"text": "日本.lzh"}, "found": "plain", "start": 0, "entries": 1, "status": "ok"'
check wait_for '{"transacted": 0, "total": 1, "summary": {"files": 1, "fine": 1,'

# (wine's console on a terminal shows characters beyond U+FFFF as U+FFFD.)
start "$wine" "$probe" whole $'漢字 and Übersicht\n' $'\tover\rwritten\n' 'next line'
check wait_for "EXIT=0"
check wait_for "漢字 and Übersicht"
check wait_for "written over"  # "\r" went back to the start of the line
check wait_for "next line[3|end]"
# The progress of long work on standard error's console: each one written
# over the one before (nothing of a longer one left behind it), and cleared
# before what standard output writes next.
start "$wine" "$probe" progress 'SLOW.LZH            :  ' '9% (1,048,576 of 16,777,216 bytes)' '10% (1,677,721 of 16,777,216 bytes)' '11%' 'ok'
check wait_for_line 'SLOW\.LZH {12}:  11%'
$tmux send-keys -t t Enter
check wait_for "EXIT=0"
check wait_for_line 'SLOW\.LZH {12}:  ok\[5\|end\]'
exit $failed
