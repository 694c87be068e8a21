#!/bin/sh
# `cmake --install` of a built tree into a fresh prefix: the program, a valid desktop entry, and its
# icon in every size of the icon theme, each PNG as large as its folder says; nothing else.
# Usage: install_test.sh CMAKE BUILD_DIR SIZE...
set -eu
cmake="$1"
build="$2"
shift 2
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/twinshelf" ] || fail "no executable bin/twinshelf"
entry="$prefix/share/applications/twinshelf.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
[ "$(sed -n 's/^Exec=//p' "$entry")" = "twinshelf" ] || fail "Exec= does not start twinshelf"
icon="$(sed -n 's/^Icon=//p' "$entry")"
[ -n "$icon" ] || fail "no Icon= in the desktop entry"

# A PNG's width and height: big-endian words at bytes 16 and 20 of its header.
word() {
    od -An -tu1 -j "$2" -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'
}
for size in "$@"; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    [ "$(od -An -c -j1 -N3 "$png" | tr -d ' ')" = "PNG" ] || fail "$png is not a PNG"
    [ "$(word "$png" 16)x$(word "$png" 20)" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
done

installed="$(find "$prefix" -type f | wc -l)"
[ "$installed" -eq $(($# + 2)) ] || fail "$installed files installed: $(find "$prefix" -type f)"
echo "installed the program, its desktop entry and $# icons"
