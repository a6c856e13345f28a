#!/usr/bin/env bash
# Whether the packages' dependencies resolve on each Debian a station may run, Raspberry Pi OS
# being Debian 12 (bookworm) or 13 (trixie) underneath:
#     scripts/check_debs_resolve.sh [--arm64] [SUITE...]      (default: bookworm trixie)
# For each suite an apt of its own, in a throwaway folder, reads that suite's package lists for
# the packages' architecture from Debian's archive (signed by the keys of this machine's
# debian-archive-keyring) and plans the installation of build/package's two packages on a
# system that has nothing installed yet: kisshex-cli alone (a station without a screen), then
# both. Nothing on this machine is installed or changed. Needs the packages made first
# (scripts/package.sh, with --arm64 for the arm64 ones).
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$(dpkg --print-architecture)
suites=()
for arg in "$@"; do
    case $arg in
    --arm64) arch=arm64 ;;
    -*) echo "usage: $0 [--arm64] [SUITE...]" >&2; exit 2 ;;
    *) suites+=("$arg") ;;
    esac
done
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie)
# The archive this machine's apt reads Debian from (a local mirror, say), else Debian's own.
mirror=${KISSHEX_DEBIAN_MIRROR:-$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's|^URIs: *\([^ ]*/debian\)/*$|\1|p' | head -1)}
[ -n "$mirror" ] || mirror=$(sed -n 's|^deb \(\[[^]]*\] \)\?\([^ ]*/debian\)/* .*|\2|p' \
    /etc/apt/sources.list 2>/dev/null | head -1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

cli=$(ls build/package/kisshex-cli_*_"$arch".deb 2>/dev/null | head -1 || true)
window=$(ls build/package/kisshex_*_"$arch".deb 2>/dev/null | head -1 || true)
if [ -z "$cli" ] || [ -z "$window" ]; then
    echo "$0: no $arch packages in build/package: make them with scripts/package.sh" \
        "$([ "$arch" = arm64 ] && echo --arm64)" >&2
    exit 1
fi
cli=$(realpath "$cli")
window=$(realpath "$window")

failed=0
for suite in "${suites[@]}"; do
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    mkdir -p "$root"/etc/apt/{apt.conf.d,preferences.d,sources.list.d} \
        "$root"/var/lib/apt/lists/partial "$root"/var/cache/apt/archives/partial \
        "$root"/var/lib/dpkg
    : >"$root/var/lib/dpkg/status"
    cat >"$root/etc/apt/sources.list" <<EOF
deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main
EOF
    opts=(-o "Dir=$root" -o "Dir::Etc=$root/etc/apt" -o "Dir::State=$root/var/lib/apt"
          -o "Dir::State::status=$root/var/lib/dpkg/status" -o "Dir::Cache=$root/var/cache/apt"
          -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
          -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root" -o "APT::Get::List-Cleanup=0" -o "Acquire::Languages=none")
    if ! apt-get "${opts[@]}" -qq update; then
        echo "$suite ($arch): the archive's package lists could not be read" >&2
        failed=1
        continue
    fi
    for set in cli both; do
        debs=("$cli")
        [ $set = both ] && debs+=("$window")
        if plan=$(apt-get "${opts[@]}" --simulate --no-install-recommends install "${debs[@]}" \
                2>&1); then
            count=$(grep -c '^Inst ' <<<"$plan" || true)
            echo "$suite ($arch): $(basename -a "${debs[@]}" | tr '\n' ' ')resolve ($count packages)"
        else
            echo "$suite ($arch): $(basename -a "${debs[@]}" | tr '\n' ' ')do not resolve:" >&2
            grep -E 'Depends|unmet|E:' <<<"$plan" >&2 || echo "$plan" >&2
            failed=1
        fi
    done
    rm -rf "$root"
done
exit $failed
