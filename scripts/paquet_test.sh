#!/usr/bin/env bash
# Checks the package that scripts/paquet.sh built in DIR (default build/deb): lintian, the
# files it holds, the menu entry, the man page, and the installed program's start-at-login
# entry as it writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
sortie="${1:-build/deb}"
shopt -s nullglob
debs=("$sortie"/quillmarsh_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "paquet-test: expected one package in $sortie" >&2; exit 1; }
deb="${debs[0]}"
echec() { echo "paquet-test: $*" >&2; exit 1; }

echo "== lintian $deb"
lintian --fail-on error,warning -I "$deb"
dscs=("$sortie"/quillmarsh_*.dsc)
[ ${#dscs[@]} -eq 1 ] || echec "expected one source package in $sortie"
echo "== lintian ${dscs[0]}"
lintian --fail-on error,warning -I "${dscs[0]}"
# The install rules put data/'s copies in place: the package's own must say the same.
for f in changelog copyright; do
  [ -f "debian/$f" ] && [ ! -L "debian/$f" ] || echec "debian/$f is not a plain file"
  cmp -s "debian/$f" "data/$f" || echec "debian/$f and data/$f differ"
done

echo "== contents"
contenu="$(dpkg-deb -c "$deb" | awk '{print $6}')"
id=org.quillmarsh.Quillmarsh
attendus=(./usr/bin/quillmarsh "./usr/share/applications/$id.desktop" ./usr/share/man/man1/quillmarsh.1.gz
          ./usr/share/doc/quillmarsh/copyright ./usr/share/doc/quillmarsh/changelog.gz
          ./lib/udev/rules.d/70-quillmarsh-uinput.rules ./usr/lib/modules-load.d/quillmarsh.conf
          "./usr/share/metainfo/$id.metainfo.xml")
for cote in 16 22 24 32 48 64 128 256 512; do
  attendus+=("./usr/share/icons/hicolor/${cote}x${cote}/apps/$id.png")
done
attendus+=("./usr/share/icons/hicolor/scalable/apps/$id.svg" "./usr/share/icons/hicolor/symbolic/apps/$id-symbolic.svg")
for f in "${attendus[@]}"; do
  grep -qxF -- "$f" <<<"$contenu" || echec "$f is not in the package"
done
# The program opens libcurl itself when Home Assistant is first used, so no linker records it.
dpkg-deb -f "$deb" Depends | grep -qE '(^|, )libcurl4( |,|$)' || echec "the package does not depend on libcurl4"
# A start at login is the user's choice, made on the settings page.
if grep -q '/autostart/' <<<"$contenu"; then echec "the package installs an autostart entry"; fi

racine="$(mktemp -d)"
programme=""
nettoyer() { [ -z "$programme" ] || kill "$programme" 2>/dev/null || true; rm -rf "$racine"; }
trap nettoyer EXIT
dpkg-deb -x "$deb" "$racine/paquet"

echo "== postinst: the udev rule takes effect at once, and a system without udev still installs"
dpkg-deb -e "$deb" "$racine/control"
mkdir -p "$racine/faux"
for outil in modprobe udevadm; do
  printf '#!/bin/sh\necho "%s $*" >>"$JOURNAL"\n[ "$*" != "control --ping" ] || [ -z "$SANS_UDEV" ]\n' "$outil" \
    >"$racine/faux/$outil"
  chmod +x "$racine/faux/$outil"
done
# udev running: the module, then the rule for /dev/uinput.
env -i PATH="$racine/faux:/usr/bin:/bin" JOURNAL="$racine/journal1" sh "$racine/control/postinst" configure \
  || echec "postinst failed"
grep -qx 'modprobe uinput' "$racine/journal1" || echec "postinst does not load uinput"
grep -qE '^udevadm trigger .*--sysname-match=uinput' "$racine/journal1" || echec "postinst does not trigger the rule"
grep -q '^udevadm settle' "$racine/journal1" || echec "postinst does not wait for udev"
# No udev answering (a chroot): no trigger, and still status 0.
env -i PATH="$racine/faux:/usr/bin:/bin" JOURNAL="$racine/journal2" SANS_UDEV=1 sh "$racine/control/postinst" configure \
  || echec "postinst failed without udev"
if grep -q '^udevadm trigger' "$racine/journal2"; then echec "postinst triggers without udev"; fi
# Neither tool there at all.
mkdir -p "$racine/vide"
ln -s /bin/sh "$racine/vide/sh"
env -i PATH="$racine/vide" /bin/sh "$racine/control/postinst" configure || echec "postinst failed without modprobe or udevadm"

echo "== icons"
for svg in "scalable/apps/$id.svg" "symbolic/apps/$id-symbolic.svg"; do
  xmllint --noout "$racine/paquet/usr/share/icons/hicolor/$svg" || echec "$svg is not well-formed"
done
for cote in 16 22 24 32 48 64 128 256 512; do
  taille="$(identify -format '%wx%h' "$racine/paquet/usr/share/icons/hicolor/${cote}x${cote}/apps/$id.png")"
  [ "$taille" = "${cote}x${cote}" ] || echec "the ${cote}x${cote} icon is $taille"
done

echo "== desktop-file-validate"
desktop-file-validate "$racine/paquet/usr/share/applications/$id.desktop"
grep -qx 'TryExec=quillmarsh' "$racine/paquet/usr/share/applications/$id.desktop" || echec "the menu entry has no TryExec"

echo "== AppStream metainfo"
metainfo="$racine/paquet/usr/share/metainfo/$id.metainfo.xml"
# The one pedantic hint left is the upper case in the id, which is the menu entry's file name.
appstreamcli validate --pedantic --no-net --explain "$metainfo" | tee "$racine/appstream.txt"
if grep -E '^[EWI]:' "$racine/appstream.txt" || grep -E '^P:' "$racine/appstream.txt" | grep -qv 'cid-contains-uppercase-letter'; then
  echec "appstreamcli has more to say about the metainfo"
fi
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || echec "the metainfo does not launch $id.desktop"
grep -qF '<binary>quillmarsh</binary>' "$metainfo" || echec "the metainfo does not provide the program"
grep -q '<summary xml:lang="fr">' "$metainfo" || echec "the metainfo has no French summary"
version="$(dpkg-deb -f "$deb" Version)"
grep -qF "<release version=\"$version\"" "$metainfo" || echec "the metainfo does not list release $version"
# The screenshot it names is the picture the source ships under data/.
identify -format '%wx%h' data/capture-plateau.png | grep -qx '1024x768' || echec "data/capture-plateau.png is not 1024x768"

echo "== man"
MANWIDTH=80 man --warnings -E UTF-8 -l "$racine/paquet/usr/share/man/man1/quillmarsh.1.gz" \
  >"$racine/man.txt" 2>"$racine/man.err"
[ ! -s "$racine/man.err" ] || { cat "$racine/man.err" >&2; echec "man printed warnings"; }
for mot in QUILLMARSH_PORT QUILLMARSH_LANGUE QUILLMARSH_DOSSIER QUILLMARSH_SANS_ICONE QUILLMARSH_CONNEXION; do
  grep -q "$mot" "$racine/man.txt" || echec "the man page does not mention $mot"
done

echo "== the packaged program writes a valid start-at-login entry"
mkdir -p "$racine/donnees" "$racine/config"
env -i PATH=/usr/bin:/bin HOME="$racine" XDG_CONFIG_HOME="$racine/config" QUILLMARSH_SANS_ICONE=1 \
  QUILLMARSH_DOSSIER="$racine/donnees" QUILLMARSH_LANGUE=en \
  "$racine/paquet/usr/bin/quillmarsh" >"$racine/sortie.txt" 2>"$racine/erreurs.txt" &
programme=$!
adresse=""
for _ in $(seq 100); do
  adresse="$(grep -m1 '^http' "$racine/sortie.txt" || true)"
  [ -n "$adresse" ] && break
  kill -0 "$programme" 2>/dev/null || { cat "$racine/erreurs.txt" >&2; echec "the program ended"; }
  sleep 0.1
done
[ -n "$adresse" ] || echec "the program printed no address"
base="${adresse%%/reglages*}"
cle="${adresse##*#cle=}"
curl -fsS -X POST -H "X-Admin: $cle" -H 'Content-Type: application/json' -d '{"active":true}' \
  "$base/api/reglages/connexion" >/dev/null
desktop-file-validate "$racine/config/autostart/$id.desktop"
# Once the package is removed, a login skips the entry instead of running a missing program.
grep -qx 'TryExec=quillmarsh' "$racine/config/autostart/$id.desktop" || echec "the start-at-login entry has no TryExec"
curl -fsS -X POST -H "X-Admin: $cle" -H 'Content-Type: application/json' -d '{"active":false}' \
  "$base/api/reglages/connexion" >/dev/null
[ ! -e "$racine/config/autostart/$id.desktop" ] || echec "the entry is still there after off"
echo "paquet-test: ok"
