#!/usr/bin/env bash
# Builds the Debian package in a fresh copy of the source, so that no build folder of the
# checkout gets in: the source package (.dsc, .tar.xz), the .deb, .buildinfo and .changes land in
# OUT (default build/deb).
set -euo pipefail
cd "$(dirname "$0")/.."
sortie="${1:-build/deb}"
version="$(dpkg-parsechangelog -l data/changelog -S Version)"
copie="$sortie/quillmarsh-$version"
rm -rf "$sortie"
mkdir -p "$copie"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # What a clean clone holds, with the changes in hand: tracked and new files, not ignored ones.
  git ls-files -z -co --exclude-standard |
    while IFS= read -r -d '' f; do if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi; done |
    tar --null -T - -cf - | tar -xf - -C "$copie"
else
  tar --exclude=./build --exclude=./tests/web/node_modules -cf - . | tar -xf - -C "$copie"
fi
cd "$copie"
export DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}"
dpkg-buildpackage -us -uc -F
