#!/usr/bin/env bash
# window_test.sh KISSHEX_EXE MAKE_INPUTS_EXE WINDOW_STATE_EXE SHOTS_DIR: kisshex.exe end to end
# under wine, on a display with a window manager and a wine prefix of its own (with_openbox.sh
# and with_wine.sh give both). The path box has the keyboard at start, and Tab and Shift+Tab go
# round the five controls in the design's order (window_state.exe tells which has it). The menu
# is opened with the mouse, the system's open dialog is given a path, a capture and a text dump
# become the .HEX files the plain models make of them (make_inputs.exe), a missing file shows the
# error box, Help and About open and close, and closing the main window ends the program. At
# 150 % text size (144 dpi) the window and About stay inside the screen, frames included.
# Screenshots of each step go to SHOTS_DIR as win32-*.png.
set -euo pipefail
exe=$1
inputs=$2
state=$3
shots=$4

work=$(mktemp -d)
program=
stop() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT
mkdir -p "$work/start" "$work/caps" "$shots"
(cd "$work/caps" && wine "$inputs")

shot() { import -window root "$shots/win32-$1.png"; }
fail() {
    echo "window_test: $*" >&2
    shot failed || true
    exit 1
}
# Waits up to $1 seconds for the rest of the line to succeed.
within() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
shown() { [ -n "$(visible "$1")" ]; }
hidden() { [ -z "$(visible "$1")" ]; }
same() { cmp -s "$1" "$2"; }
# The main window's controls, one a line, with the length of their text.
controls() { wine "$state" TForm1 | tr -d '\r' | tail -n +2; }
# The control that has the keyboard, by the design's name: its class and its place at 96 dpi.
focused() {
    case "$(wine "$state" TForm1 | tr -d '\r' | head -n1)" in
    'focus Edit 8 8') echo Edit1 ;;
    'focus Edit 8 96') echo Memo1 ;;
    'focus ListBox 8 240') echo ListBox1 ;;
    'focus Edit 8 40') echo Edit2 ;;
    'focus Edit 8 512') echo Memo2 ;;
    *) echo none ;;
    esac
}
has_focus() { [ "$(focused)" = "$1" ]; }

# The main window's menu bar is the top of its X window; the frame is openbox's.
(cd "$work/start" && exec wine "$exe") &
program=$!
within 30 shown 'Tavilo' || fail "the main window did not show"
main=$(visible 'Tavilo')
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.5
# Where the X window is (xdotool's geometry counts the frame in under openbox).
X=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {print $4}')
Y=$(xwininfo -id "$main" | awk '/Absolute upper-left Y/ {print $4}')
shot start
within 10 has_focus Edit1 || fail "at start $(focused) has the keyboard, not the path box"

# What the drop-down's items are and where: the bar's first item, then the drop-down below it.
menu_item() {
    xdotool mousemove --sync $((X + 20)) $((Y + 9)) click 1
    sleep 0.5
    shot "menu-$1"
    xdotool mousemove --sync $((X + 40)) $((Y + $2)) click 1
}
open_in_dialog() {
    within 15 shown '^Open$' || fail "the open dialog did not show ($1)"
    sleep 0.3
    xdotool key --clearmodifiers End shift+Home
    xdotool type --delay 10 "$(winepath -w "$1")"
    shot "dialog-$(basename "$1")"
    xdotool key Return
    within 15 hidden '^Open$' || fail "the open dialog did not close ($1)"
}

# "Open  .KSS file": the capture becomes the model's .HEX file in the start folder.
menu_item kss 30
open_in_dialog "$work/caps/capture.kss"
within 15 same "$work/caps/capture.expected.HEX" "$work/start/capture.HEX" ||
    fail "capture.HEX is not the model's"
sleep 0.5
shot kss

# Tab and Shift+Tab go round the five controls in the design's order, the frames view full of
# lines, and type nothing into any of them.
xdotool windowactivate --sync "$main" 2>/dev/null || true
within 10 has_focus Edit1 || fail "after the dialog $(focused) has the keyboard, not the path box"
typed=$(controls)
order=(Edit1 Memo1 ListBox1 Edit2 Memo2 Edit1)
for next in "${order[@]:1}"; do
    xdotool key --clearmodifiers Tab
    within 5 has_focus "$next" || fail "Tab went to $(focused), not to $next"
    shot "tab-$next"
done
for ((i = ${#order[@]} - 2; i >= 0; i--)); do
    xdotool key --clearmodifiers shift+Tab
    within 5 has_focus "${order[i]}" || fail "Shift+Tab went to $(focused), not to ${order[i]}"
done
[ "$(controls)" = "$typed" ] || fail "Tab typed into a control: $(diff <(echo "$typed") <(controls))"

# "Open  .txt file", the drop-down's second item.
menu_item txt 48
open_in_dialog "$work/caps/dump.txt"
within 15 same "$work/caps/dump.expected.HEX" "$work/start/dump.HEX" ||
    fail "dump.HEX is not the model's"
sleep 0.5
shot txt

# A missing file: the error box, captioned by the program's name, closed with its OK button.
menu_item missing 30
open_in_dialog "$work/caps/missing.kss"
within 15 shown '^Kisshex$' || fail "no error box for a missing file"
sleep 0.3
shot error
xdotool key Return
within 10 hidden '^Kisshex$' || fail "the error box did not close"
[ ! -e "$work/start/missing.HEX" ] || fail "a .HEX file for a missing input"

# Help and About by their access letters, each closed again; the program goes on.
for window in Help About; do
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key --clearmodifiers "alt+$(tr 'A-Z' 'a-z' <<<"${window:0:1}")"
    within 10 shown "^ $window\$" || fail "$window did not open"
    sleep 0.5
    shot "$(tr 'A-Z' 'a-z' <<<"$window")"
    xdotool windowactivate --sync "$(visible "^ $window\$")" 2>/dev/null || true
    xdotool key --clearmodifiers alt+F4
    within 10 hidden "^ $window\$" || fail "$window did not close"
    kill -0 "$program" 2>/dev/null || fail "closing $window ended the program"
done

# Closing the main window ends the program.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
ended() { ! kill -0 "$program" 2>/dev/null; }
within 15 ended || fail "closing the main window did not end the program"
wait "$program" || fail "kisshex.exe ended with status $?"
program=

# At 150 % text size the window, in the frame the window manager draws around it, is inside the
# screen (a program reads the size when it starts), and About grows with it.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
(cd "$work/start" && exec wine "$exe" "$(winepath -w "$work/caps/capture.kss")") &
program=$!
within 30 shown 'Tavilo' || fail "the main window did not show at 144 dpi"
main=$(visible 'Tavilo')
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 1
screen=($(xwininfo -root | awk '/^  Width:|^  Height:/ {print $2}'))
inside_screen() {
    local geometry extents
    geometry=($(xwininfo -id "$1" | awk '/Absolute upper-left [XY]:|^  Width:|^  Height:/ {print $NF}'))
    extents=($(xprop -id "$1" _NET_FRAME_EXTENTS | tr -dc '0-9 '))
    local left=$((geometry[0] - extents[0])) top=$((geometry[1] - extents[2]))
    local right=$((geometry[0] + geometry[2] + extents[1]))
    local bottom=$((geometry[1] + geometry[3] + extents[3]))
    [ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le "${screen[0]}" ] &&
        [ "$bottom" -le "${screen[1]}" ] ||
        fail "$2 is at $left,$top to $right,$bottom on a screen of ${screen[0]}x${screen[1]}"
}
inside_screen "$main" "the main window at 144 dpi"
shot dpi144
xdotool key --clearmodifiers alt+a
within 10 shown '^ About$' || fail "About did not open at 144 dpi"
sleep 0.5
inside_screen "$(visible '^ About$')" "About at 144 dpi"
shot about-dpi144
kill "$program" 2>/dev/null || true
program=
echo "window_test: ok"
