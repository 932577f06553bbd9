#!/usr/bin/env bash
# Starts the real club program under Xvfb and the openbox window manager on the test server's
# club database, saves the login window, logs in as admin and saves the main window. Then, at
# 1280 x 800 and at 1600 x 1000, the club tests' Screenshots cases picture the list windows over
# the running main window and every dialog (list-*.png, dialog-*.png, main-running-*.png).
# Every picture must hold more than one colour.
#
#   tests/club/screenshots.sh <QuorvantisVer6> <folder for the pictures> [<club_integration_tests>]
#
# Needs the test server of scripts/test (QV_TEST_*); skips itself (exit 77) without it.
set -euo pipefail

PROGRAM="$1"
OUT_DIR="$2"
TESTS="${3:-}"
SKIP=77

if [ -z "${QV_TEST_PORT:-}" ]; then
    echo "no test server (run through scripts/test)"
    exit "$SKIP"
fi
for tool in Xvfb openbox xprop xdotool /usr/bin/import /usr/bin/identify; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

WORK="$(mktemp -d)"
XVFB_PID=""
WM_PID=""
PROGRAM_PID=""
stop_display() {
    if [ -n "$WM_PID" ]; then kill "$WM_PID" 2>/dev/null || true; fi
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    WM_PID=""
    XVFB_PID=""
}
cleanup() {
    local status=$?
    if [ -n "$PROGRAM_PID" ]; then kill "$PROGRAM_PID" 2>/dev/null || true; fi
    stop_display
    rm -rf "$WORK"
    exit "$status"
}
trap cleanup EXIT

# The club database and the program's account, as the other club tests load them.
CLUB_PASSWORD="${QV_TEST_CLUB_PASSWORD:-$QV_TEST_PASSWORD-club}"
bash "$QV_PROJECT_DIR/scripts/load-club-db" "$QV_TEST_SOCKET" "$QV_TEST_USER" \
    "$QV_TEST_PASSWORD" "$CLUB_PASSWORD"
cat >"$WORK/quorvantis.ini" <<INI
[Connection]
Server=127.0.0.1
Port=$QV_TEST_PORT
Database=quorvant_clubs_db
Username=quorvant_user
Password=$CLUB_PASSWORD
INI

# display_answers: whether the display takes clients; wm_runs: whether a window manager runs.
display_answers() { xprop -root >/dev/null 2>&1; }
wm_runs() {
    local out
    out="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" || return 1
    [[ "$out" == *"window id"* ]]
}

# start_display <width>x<height>: a display of our own (Xvfb picks a free number and writes
# it to the descriptor) with openbox managing its windows. On a loaded machine either may take
# many seconds to come up, and openbox may give up at a refusal of a display that named itself
# a moment before it took clients: wait for each, and start openbox again if it ended.
start_display() {
    rm -f "$WORK/display"
    exec 3>"$WORK/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    exec 3>&-
    for _ in $(seq 1 600); do
        [ -s "$WORK/display" ] && break
        sleep 0.1
    done
    [ -s "$WORK/display" ] || { echo "Xvfb did not start"; cat "$WORK/xvfb.log"; return 1; }
    export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
    for _ in $(seq 1 600); do
        display_answers && break
        sleep 0.1
    done
    display_answers || { echo "Xvfb on $DISPLAY does not answer"; cat "$WORK/xvfb.log"; return 1; }
    for attempt in 1 2 3; do
        openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
        WM_PID=$!
        for _ in $(seq 1 300); do
            wm_runs && return 0
            kill -0 "$WM_PID" 2>/dev/null || break
            sleep 0.1
        done
        echo "openbox did not start on $DISPLAY (attempt $attempt)"
        cat "$WORK/openbox.log"
        kill "$WM_PID" 2>/dev/null || true
        wait "$WM_PID" 2>/dev/null || true
        WM_PID=""
    done
    return 1
}
start_display 1280x800

# wait_window <title>: the id of the shown window with that title, within 30 seconds.
wait_window() {
    local id=""
    for _ in $(seq 1 300); do
        id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$PROGRAM_PID" 2>/dev/null || { echo "the program ended" >&2; return 1; }
        sleep 0.1
    done
    echo "no window '$1'" >&2
    return 1
}

# more_than_one_colour <picture>
more_than_one_colour() {
    local colours
    colours="$(/usr/bin/identify -format '%k' "$1")"
    echo "$1: $colours colours"
    [ "$colours" -gt 1 ]
}

mkdir -p "$OUT_DIR"
rm -f "$OUT_DIR"/login.png "$OUT_DIR"/main.png "$OUT_DIR"/main-running-*.png \
    "$OUT_DIR"/list-*.png "$OUT_DIR"/dialog-*.png
QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 "$PROGRAM" --config "$WORK/quorvantis.ini" \
    >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!

login="$(wait_window 'Login ')" || { cat "$WORK/program.log"; exit 1; }
sleep 1
/usr/bin/import -window root "$OUT_DIR/login.png"

# The user name box has the focus and shows "User.ini Missing": replace it, then the
# password, then the Login button.
xdotool windowactivate --sync "$login" 2>/dev/null || xdotool windowfocus --sync "$login"
xdotool key --window "$login" ctrl+a
xdotool type --delay 30 admin
xdotool key Tab
xdotool type --delay 30 admin
xdotool key Tab space

wait_window 'Membership' >/dev/null || { cat "$WORK/program.log"; exit 1; }
sleep 1
/usr/bin/import -window root "$OUT_DIR/main.png"

more_than_one_colour "$OUT_DIR/login.png"
more_than_one_colour "$OUT_DIR/main.png"
kill "$PROGRAM_PID" 2>/dev/null || true
wait "$PROGRAM_PID" 2>/dev/null || true
PROGRAM_PID=""

# The list windows and the dialogs, through the program's own show paths, on two screens.
[ -n "$TESTS" ] || exit 0
for size in 1280x800 1600x1000; do
    stop_display
    start_display "$size"
    QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 QV_SCREENSHOT_DIR="$OUT_DIR" \
        "$TESTS" --gtest_filter='Screenshots.*' || exit 1
    pictures=("$OUT_DIR"/*-"$size".png)
    [ -e "${pictures[0]}" ] || { echo "no pictures at $size"; exit 1; }
    for picture in "${pictures[@]}"; do more_than_one_colour "$picture"; done
done
