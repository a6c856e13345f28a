# Sourced by the benchmarks that time kisshex-cli against the tests' servers: a Release
# kisshex-cli of its own in BUILD (set as $cli), no proxy between it and 127.0.0.1, and a
# scratch folder $work removed at the end with every process whose pid is put in pids.
release_cli() {
    local build=$1
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKISSHEX_BUILD_TESTS=OFF \
        -DKISSHEX_BUILD_UI=OFF -DKISSHEX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" --target kisshex-cli >/dev/null
    cli=$PWD/$build/cli/kisshex-cli
    unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
    work=$(mktemp -d)
    pids=()
    trap bench_cleanup EXIT
}
bench_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
