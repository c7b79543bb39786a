#!/bin/sh
# check.sh ROOT: the one package list (NOSTR_BUILD_PACKAGES in
# scripts/lib/common.sh) holds the Debian package of every library that
# CMakeLists.txt requires, and the install commands of README.md and
# docs/embedding.md name exactly that list. Exit 77 (skipped) without dpkg.
root=$1
command -v dpkg >/dev/null 2>&1 || { echo "SKIP: no dpkg"; exit 77; }
list=$(sed -n 's/^NOSTR_BUILD_PACKAGES="\(.*\)"$/\1/p' "$root/scripts/lib/common.sh")
[ -n "$list" ] || { echo "FAIL: no NOSTR_BUILD_PACKAGES in scripts/lib/common.sh"; exit 1; }
status=0
has() { case " $list " in *" $1 "*) return 0 ;; esac; return 1; }

# The package that holds a file, without its architecture.
owner() { dpkg -S "$1" 2>/dev/null | head -n 1 | sed 's/:.*//; s/, .*//'; }

# Each pkg-config module CMake looks for, through its .pc file.
modules=$(sed -n 's/^ *pkg_check_modules([A-Z0-9_]* REQUIRED IMPORTED_TARGET \([a-z0-9_.+-]*\)).*/\1/p' \
    "$root/CMakeLists.txt")
[ -n "$modules" ] || { echo "FAIL: no pkg_check_modules found in CMakeLists.txt"; exit 1; }
for m in $modules; do
    pc=$(pkg-config --path "$m" 2>/dev/null)
    package=$(owner "$pc")
    if [ -z "$package" ]; then
        echo "FAIL: CMake requires $m, whose .pc file no installed package holds"
        status=1
    elif ! has "$package"; then
        echo "FAIL: CMake requires $m (in $package), which NOSTR_BUILD_PACKAGES lacks"
        status=1
    fi
done
# The libraries found without pkg-config, and the tools.
for file in uninorm.h; do
    path=$(find /usr/include -name "$file" -print -quit)
    package=$(owner "$path")
    has "$package" || { echo "FAIL: $file comes from '$package', not in the list"; status=1; }
done
path=$(find /usr/include -path '*/toml++/toml.h' -print -quit)
package=$(owner "$path")
has "$package" || { echo "FAIL: toml++/toml.h comes from '$package', not in the list"; status=1; }
for tool in pkg-config cmake g++; do
    has "$tool" || { echo "FAIL: $tool is not in the list"; status=1; }
done

# The words of every `apt-get install` command in a document, continued lines joined.
listed() {
    sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$1" | sed -n 's/.*apt-get install \(.*\)$/\1/p' |
        tr -s ' ' '\n' | grep -v '^-' | grep -v '^$' | sort -u
}
want=$(printf '%s\n' $list | sort -u)
for doc in README.md docs/embedding.md; do
    got=$(listed "$root/$doc")
    if [ "$got" != "$want" ]; then
        echo "FAIL: the apt-get install line of $doc differs from NOSTR_BUILD_PACKAGES:"
        printf '%s\n' "$want" >/tmp/nostr-packages-want.$$
        printf '%s\n' "$got" | diff /tmp/nostr-packages-want.$$ - | sed 's/^/    /'
        rm -f /tmp/nostr-packages-want.$$
        status=1
    fi
done
[ $status = 0 ] && echo "ok: $(echo $list | wc -w) packages, every CMake requirement among them"
exit $status
