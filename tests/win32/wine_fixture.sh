#!/bin/sh
# Readies the wine prefix PREFIX for a test run, or ends what the run left in it:
# start: makes the prefix and keeps its wineserver running, so that each test program starts
#   in about a second rather than ten; gives the prefix a drive Q: on a tmpfs of 256 KiB for the
#   tests of a full disk (mounting needs root: without it there is no Q: and they are skipped).
# stop: ends every Windows process of the prefix and takes the drive away.
#   wine_fixture.sh start|stop PREFIX
prefix=$2
full="$prefix.full"
export WINEPREFIX="$prefix" WINEDEBUG=-all
case $1 in
start)
    "$(dirname "$0")/wine.sh" "$prefix" || exit 1
    # Its output goes nowhere: the test run waits for every holder of its pipes to end.
    wineserver -p </dev/null >/dev/null 2>&1
    "$(dirname "$0")/wine.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
    mkdir -p "$full"
    if mountpoint -q "$full" || mount -t tmpfs -o size=256k kisshex-full "$full" 2>/dev/null; then
        ln -sfn "$full" "$prefix/dosdevices/q:"
    else
        echo "no tmpfs (needs root): the full-disk tests are skipped"
    fi
    ;;
stop)
    wineserver -k 2>/dev/null
    rm -f "$prefix/dosdevices/q:"
    if mountpoint -q "$full"; then
        umount "$full"
    fi
    rmdir "$full" 2>/dev/null
    ;;
esac
exit 0
