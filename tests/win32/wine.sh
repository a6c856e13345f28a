#!/bin/sh
# Runs a Windows program under wine in the prefix PREFIX, which is made on first use (about
# ten seconds; later starts take a fraction of one). With no program, only makes the prefix.
#   wine.sh PREFIX [PROGRAM.exe ARG...]
set -e
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    # Tests started at once make it once; the lock is given up when wineboot ends.
    flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i' >/dev/null 2>&1
fi
[ $# -eq 0 ] && exit 0
exec wine "$@"
