#!/usr/bin/env bash
# with_wine.sh COMMAND...: runs COMMAND with a wine prefix of its own, made new for it (WINEPREFIX
# is exported) and removed afterwards, with every Windows process of that prefix ended by its
# wineserver. Wine makes no menu entries or file associations on the Linux desktop meanwhile.
# KISSHEX_WINE_DPI sets the prefix's text size in dots per inch (96 is 100 %, 144 is 150 %).
# Exits 77 (skipped) without wine; scripts/test.sh installs it.
set -euo pipefail

if ! command -v wine >/dev/null; then
    echo "with_wine.sh: wine is not installed" >&2
    exit 77
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kisshex-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko to ask for, nothing written into the user's desktop menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
stop() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap stop EXIT

wineboot -i >/dev/null 2>&1
if [ -n "${KISSHEX_WINE_DPI:-}" ]; then
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$KISSHEX_WINE_DPI" /f \
        >/dev/null 2>&1
fi
wineserver -w
status=0
"$@" || status=$?
exit "$status"
