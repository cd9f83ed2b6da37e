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

echo "== contents"
contenu="$(dpkg-deb -c "$deb" | awk '{print $6}')"
id=org.quillmarsh.Quillmarsh
attendus=(./usr/bin/quillmarsh "./usr/share/applications/$id.desktop" ./usr/share/man/man1/quillmarsh.1.gz
          ./usr/share/doc/quillmarsh/copyright ./usr/share/doc/quillmarsh/changelog.gz
          ./lib/udev/rules.d/70-quillmarsh-uinput.rules ./usr/lib/modules-load.d/quillmarsh.conf)
for cote in 16 22 24 32 48 64 128 256 512; do
  attendus+=("./usr/share/icons/hicolor/${cote}x${cote}/apps/$id.png")
done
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

echo "== icons"
for cote in 16 22 24 32 48 64 128 256 512; do
  taille="$(identify -format '%wx%h' "$racine/paquet/usr/share/icons/hicolor/${cote}x${cote}/apps/$id.png")"
  [ "$taille" = "${cote}x${cote}" ] || echec "the ${cote}x${cote} icon is $taille"
done

echo "== desktop-file-validate"
desktop-file-validate "$racine/paquet/usr/share/applications/$id.desktop"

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
curl -fsS -X POST -H "X-Admin: $cle" -H 'Content-Type: application/json' -d '{"active":false}' \
  "$base/api/reglages/connexion" >/dev/null
[ ! -e "$racine/config/autostart/$id.desktop" ] || echec "the entry is still there after off"
echo "paquet-test: ok"
