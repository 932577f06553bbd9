# Shared by scripts/test, scripts/bench and scripts/run: package installation, the build and the
# MariaDB server helpers. Sourced, not run.

PROJECT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    zlib1g-dev libssl-dev libicu-dev
    mariadb-server mariadb-client libmariadb-dev libmariadbd19
    clang clang-format python3 openssl
    qt6-base-dev fonts-dejavu-core fonts-liberation2 xvfb openbox x11-utils xdotool imagemagick
    poppler-utils
)

log() { printf '== %s\n' "$*" >&2; }

install_packages() {
    local missing=()
    for pkg in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        log "missing packages (run as root to install): ${missing[*]}"
        return 1
    fi
    log "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Keep the packaged service from starting while installing: our servers run from
    # private folders. The guard goes again afterwards unless it was there before.
    local own_guard=0
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
        chmod +x /usr/sbin/policy-rc.d
        own_guard=1
    fi
    local status=0
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        >/dev/null || status=$?
    [ "$own_guard" -eq 1 ] && rm -f /usr/sbin/policy-rc.d
    return "$status"
}

# configure_and_build <build dir> <cmake args...> [-- <build args...>]
configure_and_build() {
    local dir="$1" configure=()
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        configure+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    cmake -S "$PROJECT_DIR" -B "$dir" -G Ninja "${configure[@]}" >/dev/null
    cmake --build "$dir" -j "$(nproc)" "$@"
}

free_port() {
    python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# start_mariadb <data dir> <run dir> <port> [detach]: initialises the data folder when new
# and starts a server that listens on 127.0.0.1:<port> and <run dir>/mysqld.sock only.
# With "detach" the server gets its own session, so it outlives the calling script.
# Further server options may be given in the array QV_MARIADB_OPTIONS.
start_mariadb() {
    local data="$1" run="$2" port="$3" launcher=()
    if [ "${4:-}" = detach ]; then launcher=(setsid); fi
    mkdir -p "$run"
    if [ ! -d "$data/mysql" ]; then
        mkdir -p "$data"
        mariadb-install-db --no-defaults --datadir="$data" --user="$(id -un)" \
            --auth-root-authentication-method=socket --skip-test-db >"$run/install.log" 2>&1 || {
            cat "$run/install.log" >&2
            return 1
        }
    fi
    stop_mariadb "$run"
    "${launcher[@]}" mariadbd --no-defaults --datadir="$data" --user="$(id -un)" \
        --bind-address=127.0.0.1 --port="$port" --socket="$run/mysqld.sock" \
        --pid-file="$run/mysqld.pid" --log-error="$run/mysqld.err" \
        --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        ${QV_MARIADB_OPTIONS[@]+"${QV_MARIADB_OPTIONS[@]}"} \
        </dev/null >/dev/null 2>&1 &
    local i
    for i in $(seq 1 120); do
        if mariadb-admin --no-defaults --socket="$run/mysqld.sock" -uroot ping >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.5
    done
    log "MariaDB did not start; its log:"
    tail -n 30 "$run/mysqld.err" >&2
    return 1
}

stop_mariadb() {
    local run="$1" pid
    [ -f "$run/mysqld.pid" ] || return 0
    pid="$(cat "$run/mysqld.pid" 2>/dev/null)"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        local i
        for i in $(seq 1 60); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.5
        done
        kill -9 "$pid" 2>/dev/null || true  # already gone after a clean stop
    fi
    rm -f "$run/mysqld.pid" "$run/mysqld.sock"
}

# root_sql <run dir>: runs standard input as the server's root through its socket.
root_sql() {
    mariadb --no-defaults --socket="$1/mysqld.sock" -uroot
}

# create_database_user <run dir> <database> <user> <password> <grant scope> [grant suffix]:
# drops the anonymous accounts, then creates <database> and <user> at both loopback names
# with all privileges on <grant scope> (e.g. '*.*' or 'db.*').
create_database_user() {
    local run="$1" database="$2" user="$3" password="$4" scope="$5" suffix="${6:-}"
    root_sql "$run" <<SQL
DELETE FROM mysql.global_priv WHERE User = '';
CREATE DATABASE $database CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON $scope TO '$user'@'localhost', '$user'@'127.0.0.1' $suffix;
FLUSH PRIVILEGES;
SQL
}

# start_tunnel_server <run dir> [cert key]: starts tests/support/tunnel-server.py on free
# loopback ports (HTTPS too when a certificate is given) and sets QV_TUNNEL_PID and
# QV_TUNNEL_HTTP_PORT, QV_TUNNEL_HTTPS_PORT, QV_TUNNEL_PROXY_PORT, QV_TUNNEL_NOTIFY and the
# script and proxy credentials QV_TUNNEL_{SCRIPT,PROXY}_{USER,PASSWORD}.
start_tunnel_server() {
    local run="$1" tls=() i
    [ -n "${2:-}" ] && tls=(--cert "$2" --key "$3")
    mkdir -p "$run"
    rm -f "$run/tunnel.ready"
    # The script drops a session idle past this many seconds, and the client's keep-alive
    # comes at half of it: the other half is the room a loaded machine has for a slow request.
    QV_TUNNEL_NOTIFY=10
    QV_TUNNEL_SCRIPT_USER=qv_script QV_TUNNEL_SCRIPT_PASSWORD="script-$RANDOM$RANDOM"
    QV_TUNNEL_PROXY_USER=qv_proxy QV_TUNNEL_PROXY_PASSWORD="proxy-$RANDOM$RANDOM"
    python3 "$PROJECT_DIR/tests/support/tunnel-server.py" --ready-file "$run/tunnel.ready" \
        ${tls[@]+"${tls[@]}"} --notify "$QV_TUNNEL_NOTIFY" --log "$run/tunnel.log" \
        --script-user "$QV_TUNNEL_SCRIPT_USER" --script-password "$QV_TUNNEL_SCRIPT_PASSWORD" \
        --proxy-user "$QV_TUNNEL_PROXY_USER" --proxy-password "$QV_TUNNEL_PROXY_PASSWORD" \
        </dev/null >"$run/tunnel.out" 2>&1 &
    QV_TUNNEL_PID=$!
    for i in $(seq 1 100); do
        if [ -f "$run/tunnel.ready" ]; then
            QV_TUNNEL_HTTP_PORT="$(sed -n 's/^http=//p' "$run/tunnel.ready")"
            QV_TUNNEL_HTTPS_PORT="$(sed -n 's/^https=//p' "$run/tunnel.ready")"
            QV_TUNNEL_PROXY_PORT="$(sed -n 's/^proxy=//p' "$run/tunnel.ready")"
            return 0
        fi
        kill -0 "$QV_TUNNEL_PID" 2>/dev/null || break
        sleep 0.1
    done
    log "the tunnel server did not start:"
    cat "$run/tunnel.out" >&2
    return 1
}

# stop_tunnel_server: stops the server start_tunnel_server started, by its process id.
stop_tunnel_server() {
    [ -n "${QV_TUNNEL_PID:-}" ] || return 0
    kill "$QV_TUNNEL_PID" 2>/dev/null || true  # already gone
    wait "$QV_TUNNEL_PID" 2>/dev/null || true
    QV_TUNNEL_PID=
}
