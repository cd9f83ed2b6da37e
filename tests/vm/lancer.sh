#!/usr/bin/env bash
# The uinput keyboard for real: boots Debian's kernel in QEMU (TCG, so no /dev/kvm is needed)
# with an initramfs of busybox, the evdev and uinput modules and a static test program, which
# posts keys and types a text through the virtual keyboard and reads them back. Prints PASS or FAIL.
#   tests/vm/lancer.sh BUILD_FOLDER [SECONDS]
# The kernel package is downloaded once into BUILD_FOLDER/vm/cache; nothing is installed.
# Exits 0 with a SKIPPED line when QEMU, busybox or the kernel package cannot be had.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:?usage: $0 BUILD_FOLDER [SECONDS]}"
secondes="${2:-60}"
mkdir -p "$build/vm"
vm="$(cd "$build/vm" && pwd)"
cache="$vm/cache"
mkdir -p "$cache"

passer() {
  echo "vm-test SKIPPED: $1"
  exit 0
}

qemu="$(command -v qemu-system-x86_64 || true)"
[ -n "$qemu" ] || passer "qemu-system-x86_64 is missing (Debian package qemu-system-x86)"
busybox=/bin/busybox
applets="$("$busybox" --list 2>/dev/null || true)"
grep -qx insmod <<<"$applets" || passer "a busybox with insmod is missing (Debian package busybox-static)"
for outil in cpio gzip g++ dpkg-deb apt-get; do
  command -v "$outil" >/dev/null || passer "$outil is missing"
done

# The kernel that linux-image-amd64 names today, downloaded once.
paquet="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
[ -n "$paquet" ] || passer "apt does not know linux-image-amd64 (run apt-get update)"
deb="$(ls "$cache"/"$paquet"_*.deb 2>/dev/null | head -n 1 || true)"
if [ -z "$deb" ]; then
  (cd "$cache" && apt-get download -q "$paquet" >"$cache/telechargement.log" 2>&1) \
    || passer "could not download $paquet (see $cache/telechargement.log)"
  deb="$(ls "$cache"/"$paquet"_*.deb | head -n 1)"
fi
noyau="$cache/${paquet}"
if [ ! -d "$noyau/boot" ]; then
  rm -rf "$noyau.tmp"
  dpkg-deb -x "$deb" "$noyau.tmp"
  mv "$noyau.tmp" "$noyau"
fi
vmlinuz="$(ls "$noyau"/boot/vmlinuz-* | head -n 1)"
modules="$(ls -d "$noyau"/lib/modules/*/ | head -n 1)"

# The initramfs.
racine="$vm/racine"
rm -rf "$racine"
mkdir -p "$racine"/{bin,dev,proc,sys,modules}
cp "$busybox" "$racine/bin/busybox"

# A module's file, and the modules it needs first (its own "depends=" field, since the
# package carries no modules.dep).
fichier_module() {
  local nom="$1" motif
  motif="$(echo "$nom" | sed 's/[-_]/[-_]/g')"
  find "$modules" -regextype posix-extended -regex ".*/${motif}\.ko(\.xz|\.zst)?" -print -quit
}
ordre=()
ajouter_module() {
  local nom="$1" fichier dep deps
  for deja in "${ordre[@]+"${ordre[@]}"}"; do [ "$deja" = "$nom" ] && return 0; done
  fichier="$(fichier_module "$nom")"
  [ -n "$fichier" ] || { echo "vm-test FAIL: module $nom is not in $paquet"; exit 1; }
  case "$fichier" in
    *.xz) xz -dc "$fichier" >"$racine/modules/$nom.ko" ;;
    *.zst)
      command -v zstd >/dev/null || passer "zstd is missing to unpack $nom"
      zstd -qdc "$fichier" >"$racine/modules/$nom.ko" ;;
    *) cp "$fichier" "$racine/modules/$nom.ko" ;;
  esac
  deps="$(tr '\0' '\n' <"$racine/modules/$nom.ko" | sed -n 's/^depends=//p' | head -n 1)"
  for dep in ${deps//,/ }; do ajouter_module "$dep"; done
  ordre+=("$nom")
}
ajouter_module evdev
ajouter_module uinput
printf '%s\n' "${ordre[@]}" >"$racine/modules/ordre"

# The US layout's keys, from libxkbcommon on the host: the machine has no XKB data.
pkg-config --exists xkbcommon || passer "libxkbcommon is missing (Debian package libxkbcommon-dev)"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -I"$source_dir" -o "$vm/table_xkb" "$source_dir/tests/vm/table_xkb.cpp" \
  "$source_dir/platform/linux/texte_xkb.cpp" "$source_dir/platform/linux/texte_touches.cpp" \
  "$source_dir/platform/linux/touches_linux.cpp" "$source_dir/base/utf8.cpp" $(pkg-config --cflags --libs xkbcommon)
"$vm/table_xkb" us >"$vm/table_us.inc"

# The test program, static, from the keyboard's own sources.
g++ -std=c++20 -O2 -Wall -Wextra -static -I"$source_dir" -I"$vm" -o "$racine/essai_uinput" \
  "$source_dir/tests/vm/essai_uinput.cpp" "$source_dir/platform/linux/clavier_uinput.cpp" \
  "$source_dir/platform/linux/sequence_touches.cpp" "$source_dir/platform/linux/touches_linux.cpp" \
  "$source_dir/platform/linux/texte_touches.cpp" "$source_dir/base/utf8.cpp" \
  "$source_dir/base/descripteur.cpp"

cat >"$racine/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
# The initramfs has no console node of its own; devtmpfs brings one.
exec </dev/console >/dev/console 2>&1
for m in $(/bin/busybox cat /modules/ordre); do
  /bin/busybox insmod /modules/$m.ko || echo "FAIL uinput: insmod $m"
done
/essai_uinput
/bin/busybox poweroff -f
INIT
chmod +x "$racine/init"
(cd "$racine" && find . | cpio -o -H newc --quiet | gzip -1) >"$vm/initramfs.gz"

journal="$vm/console.log"
debut=$(date +%s)
set +e
timeout "$secondes" "$qemu" -machine q35,accel=tcg -cpu max -m 256 -smp 1 -nographic -no-reboot \
  -nodefaults -serial stdio -kernel "$vmlinuz" -initrd "$vm/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" </dev/null >"$journal" 2>&1
statut=$?
set -e
duree=$(($(date +%s) - debut))
# The firmware's screen codes come before the line on the same serial output.
ligne="$(tr -d '\r' <"$journal" | grep -a -o -m 1 -E '(PASS|FAIL) uinput.*' || true)"
if [ "${ligne%% *}" = PASS ]; then
  echo "vm-test $ligne (${duree} s)"
  exit 0
fi
[ "$statut" -eq 124 ] && echo "vm-test: the virtual machine did not finish within $secondes s"
echo "vm-test ${ligne:-FAIL uinput: no result line} (console in $journal)"
tail -n 20 "$journal"
exit 1
