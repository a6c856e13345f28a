#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet. A name may
# carry an architecture (qt6-base-dev:arm64): dpkg is then told of that architecture first, so
# that apt takes the package beside the build machine's own (multiarch).
set -euo pipefail

missing=()
foreign=()
for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
        case "$pkg" in
        *:*) foreign+=("${pkg##*:}") ;;
        esac
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
known=" $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | tr '\n' ' ') "
for arch in "${foreign[@]}"; do
    if [[ "$known" != *" $arch "* ]]; then
        $sudo dpkg --add-architecture "$arch"
        known+="$arch "
    fi
done
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
