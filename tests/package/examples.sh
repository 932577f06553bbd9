#!/usr/bin/env bash
# Installs the library of this build into an empty prefix, builds examples/ in an empty folder
# against that prefix alone (as another project would, through find_package) and runs every
# example against the test server. Skips (77) outside scripts/test.
# Usage: examples.sh <build dir> <examples source> <work dir> <C++ compiler> [C++ flags]
#        [link flags]
set -euo pipefail
build="$(realpath "$1")" source="$(realpath "$2")" work="$(realpath -m "$3")"
compiler="$4" flags="${5:-}" link_flags="${6:-}"
if [ -z "${QV_TEST_HOST:-}" ]; then
    echo "no test server (run through scripts/test)"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# The flags given are the whole of them: the Debug type's own -g would undo the caller's -g1.
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG= \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" "${launcher[@]}" \
    >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j 4

export QV_HOST="$QV_TEST_HOST" QV_PORT="$QV_TEST_PORT" QV_USER="$QV_TEST_USER"
export QV_PASSWORD="$QV_TEST_PASSWORD" QV_DATABASE="$QV_TEST_DATABASE"
export QV_SOCKET="$QV_TEST_SOCKET" QV_SSL_CA="$QV_TEST_SSL_CA"
export QV_TUNNEL_URL="$QV_TEST_TUNNEL_HTTP/auth/examples/tunnel.php"
export QV_TUNNEL_USER="$QV_TEST_TUNNEL_USER" QV_TUNNEL_PASSWORD="$QV_TEST_TUNNEL_PASSWORD"
status=0
for run in "connect_query tcp" "connect_query socket" "connect_query tls" \
    "connect_query tunnel" params_transaction datasets_cached_updates pool_threads script_dump; do
    echo "== $run"
    # shellcheck disable=SC2086  # the program and its argument
    "$work/build/"$run || { echo "FAILED: $run"; status=1; }
done
# What the examples built is as large as the tests' own programs: gone once they passed.
if [ "$status" = 0 ]; then rm -rf "$work"; fi
exit "$status"
