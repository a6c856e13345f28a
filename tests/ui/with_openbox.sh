#!/usr/bin/env bash
# with_openbox.sh COMMAND...: runs COMMAND on an X display of its own, a virtual one (Xvfb) with
# the openbox window manager. Xvfb picks a free display number; both are stopped by process id
# when COMMAND ends, and COMMAND gets at most KISSHEX_WM_TEST_SECONDS (120). The screen is
# KISSHEX_XVFB_SCREEN (1280x1024x24). Exits 77 (skipped)
# when a tool is missing; scripts/test.sh installs them.
set -euo pipefail

for tool in Xvfb openbox xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "with_openbox.sh: $tool is not installed" >&2
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop EXIT

Xvfb -displayfd 3 -screen 0 "${KISSHEX_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "with_openbox.sh: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

# openbox with its packaged settings, whatever the user's own are
HOME="$work" XDG_CONFIG_HOME="$work/config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

status=0
timeout "${KISSHEX_WM_TEST_SECONDS:-120}" "$@" || status=$?
[ "$status" -ne 0 ] && [ -n "${KISSHEX_WM_TEST_LOGS:-}" ] && cat "$work/openbox.log" "$work/xvfb.log" >&2
exit "$status"
