#!/usr/bin/env bash
# Makes web/b612-regular.woff and web/b612-bold.woff (WOFF 1.0) from Debian's fonts-b612.
# Run once; the output is committed, so builds never need these packages.
set -euo pipefail
source_dir=/usr/share/fonts/opentype/b612
racine="$(cd "$(dirname "$0")/.." && pwd)"
for outil in sfnt2woff; do
  command -v "$outil" >/dev/null || { echo "missing $outil (Debian package woff-tools)" >&2; exit 1; }
done
travail="$(mktemp -d)"
trap 'rm -rf "$travail"' EXIT
for graisse in Regular Bold; do
  fichier="$source_dir/B612-$graisse.otf"
  [ -f "$fichier" ] || { echo "missing $fichier (Debian package fonts-b612)" >&2; exit 1; }
  cp "$fichier" "$travail/police.otf"
  # sfnt2woff writes its output beside its input, named after it.
  sfnt2woff "$travail/police.otf"
  cible="$racine/web/b612-${graisse,,}.woff"
  mv "$travail/police.woff" "$cible"
  echo "$cible: $(stat -c %s "$cible") bytes"
done
