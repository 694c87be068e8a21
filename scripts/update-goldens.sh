#!/bin/sh
# Renders the widget goldens again (tests/ui/look/goldens/*.png). Look at every changed image before
# committing it. Usage: scripts/update-goldens.sh [build folder]
set -eu
build="${1:-build}"
cmake --build "$build"
cd "$build"
TWINSHELF_UPDATE_GOLDENS=1 ctest -R 'Golden' --output-on-failure
