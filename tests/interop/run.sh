#!/bin/sh
# run.sh SCRIPT: runs one interop script under node, once the packages of
# package-lock.json are installed in $NOSTR_INTEROP_MODULES. Exit 77 (skipped)
# only when there is no node at all.
here=$(dirname "$0")
if ! command -v node >/dev/null 2>&1; then
    echo "SKIP: no node, and scripts/test could not install Debian's nodejs and npm"
    exit 77
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 18 ]; then
    echo "FAIL: node $(node -v) is too old; the interop tests need node 18 or later" >&2
    exit 1
fi
installed="$NOSTR_INTEROP_MODULES/../installed-package-lock.json"
if ! cmp -s "$here/package-lock.json" "$installed"; then
    echo "FAIL: the npm packages of tests/interop/package-lock.json are not installed in" >&2
    echo "      $NOSTR_INTEROP_MODULES; scripts/test installs them with npm ci, which" >&2
    echo "      needs the npm registry (see its output for why that failed)" >&2
    exit 1
fi
exec node "$1"
