#!/usr/bin/env bash
# make install and make uninstall leave nothing behind: into a DESTDIR, then straight into a
# private /usr/local (a mount namespace of its own), menu and icon caches included. Builds in
# build/paquet-test-installation (Release, prefix /usr/local), kept between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
id=org.quillmarsh.Quillmarsh
echec() { echo "installation-test: $*" >&2; exit 1; }
racine="$(mktemp -d)"
trap 'rm -rf "$racine"' EXIT

installation=build/paquet-test-installation
cible="$racine/destdir"
mkdir -p "$cible"
make --no-print-directory install DESTDIR="$cible" INSTALLATION="$installation" JOBS="${JOBS:-$(nproc)}" \
  >"$racine/installation.log" 2>&1 || { tail -n 40 "$racine/installation.log" >&2; echec "make install DESTDIR failed"; }
for f in bin/quillmarsh "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml"; do
  [ -f "$cible/usr/local/$f" ] || echec "make install DESTDIR did not put $f in place"
done
make --no-print-directory uninstall DESTDIR="$cible" INSTALLATION="$installation" || echec "make uninstall DESTDIR failed"
reste="$(find "$cible" -mindepth 1)"
[ -z "$reste" ] || { echo "$reste" >&2; echec "make uninstall DESTDIR left these behind"; }
# Straight into the system, where the menu and icon caches are made: a private /usr/local in a
# mount namespace of its own, holding folders of its own that must stay.
if unshare -m -r true 2>/dev/null || { [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; }; then
  if [ "$(id -u)" -eq 0 ]; then espace=(unshare -m --propagation private); else espace=(unshare -m -r --propagation private); fi
  "${espace[@]}" bash -c '
    set -e
    mount -t tmpfs none /usr/local
    mkdir -p /usr/local/bin /usr/local/lib /usr/local/share/man /usr/local/share/icons/hicolor
    touch /usr/local/share/icons/hicolor/garde
    find /usr/local | LC_ALL=C sort >"$1/avant.txt"
    make --no-print-directory install INSTALLATION="$2" JOBS="$3" >"$1/systeme.log" 2>&1
    [ -e /usr/local/share/icons/hicolor/icon-theme.cache ] && [ -e /usr/local/share/applications/mimeinfo.cache ]
    grep -q "udevadm trigger" "$1/systeme.log"
    make --no-print-directory uninstall INSTALLATION="$2"
    find /usr/local | LC_ALL=C sort >"$1/apres.txt"
  ' espace "$racine" "$installation" "${JOBS:-$(nproc)}" || { tail -n 40 "$racine/systeme.log" >&2; echec "make install or uninstall into /usr/local failed"; }
  diff -u "$racine/avant.txt" "$racine/apres.txt" || echec "make install then uninstall changed /usr/local"
else
  echo "(no mount namespace here: the install straight into the system is not tried)"
fi

echo "installation-test: ok"
