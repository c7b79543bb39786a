# Shared by the scripts in scripts/: installs what is missing, configures and builds.
# Source it from bash; it never installs anything that is already present.

set -euo pipefail

NOSTR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
NOSTR_JOBS=$(nproc 2>/dev/null || echo 2)

# Packages every build needs.
NOSTR_BUILD_PACKAGES="g++ make cmake pkg-config libcjson-dev libsecp256k1-dev libssl-dev libsimdjson-dev libunistring-dev libcurl4-openssl-dev libwebsockets-dev liblmdb-dev"
# Packages the test suite needs on top.
NOSTR_TEST_PACKAGES="libgtest-dev libssl-dev openssl"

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
