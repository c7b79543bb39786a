# Shared by the scripts in scripts/: installs what is missing, configures and builds.
# Source it from bash; it never installs anything that is already present.

set -euo pipefail

NOSTR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
NOSTR_JOBS=${NOSTR_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Packages every build needs.
NOSTR_BUILD_PACKAGES="g++ make cmake pkg-config libcjson-dev libsecp256k1-dev libssl-dev libsimdjson-dev libsodium-dev libunistring-dev libcurl4-openssl-dev libwebsockets-dev liblmdb-dev libsqlite3-dev libpq-dev libtomlplusplus-dev"
# Packages the test suite needs on top.
NOSTR_TEST_PACKAGES="libgtest-dev libssl-dev openssl postgresql-15"
# Node.js and npm for the interop tests (tests/interop), installed only when
# `node` or `npm` is missing: a Node.js that came another way is used as it is
# (Debian's npm would not install beside it).
NOSTR_TEST_NODE_PACKAGES="nodejs npm"

_nostr_is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# ensure_packages PKG...: apt-get update and install of whatever is missing,
# through sudo when not root. Does nothing when all are present.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        _nostr_is_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo="sudo"
        else
            echo "error: installing ${missing[*]} needs root or sudo" >&2
            exit 2
        fi
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_and_build BUILD_DIR [CMAKE_ARGS...]: the compiler's output goes to
# BUILD_DIR/build.log and is shown only when the build fails. Builds every
# target, or only those named in NOSTR_BUILD_TARGETS (space-separated).
configure_and_build() {
    local dir=$1
    shift
    mkdir -p "$dir"
    echo "Building in ${dir#"$NOSTR_ROOT"/} ..."
    if ! { cmake -S "$NOSTR_ROOT" -B "$dir" "$@" &&
        cmake --build "$dir" --parallel "$NOSTR_JOBS" \
            ${NOSTR_BUILD_TARGETS:+--target $NOSTR_BUILD_TARGETS}; } >"$dir/build.log" 2>&1; then
        tail -n 60 "$dir/build.log" >&2
        echo "error: build failed; full log in $dir/build.log" >&2
        exit 1
    fi
}

# ensure_node: node and npm, installed from NOSTR_TEST_NODE_PACKAGES when
# missing. Returns 1 when they cannot be had.
ensure_node() {
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        (ensure_packages $NOSTR_TEST_NODE_PACKAGES) || true
    fi
    command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1
}

# install_interop_modules: npm ci of tests/interop/package-lock.json into
# build/interop (never the source tree), again only when the lock file has
# changed since; one at a time when several builds start together. Returns 1,
# with npm's first lines, when npm ci fails.
install_interop_modules() {
    local src="$NOSTR_ROOT/tests/interop" dir="$NOSTR_ROOT/build/interop"
    mkdir -p "$dir"
    (
        flock 9
        cmp -s "$src/package-lock.json" "$dir/installed-package-lock.json" && exit 0
        rm -f "$dir/installed-package-lock.json"
        cp "$src/package.json" "$src/package-lock.json" "$dir/"
        echo "Installing the interop tests' npm packages in ${dir#"$NOSTR_ROOT"/} ..."
        if ! (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --fetch-retries=1 \
            --fetch-timeout=30000) >"$dir/npm.log" 2>&1; then
            head -n 8 "$dir/npm.log" >&2
            exit 1
        fi
        cp "$src/package-lock.json" "$dir/installed-package-lock.json"
    ) 9>"$dir/.lock"
}
