#!/usr/bin/env bash
# Installs the browser-test modules pinned by tests/web/package-lock.json (never a browser download).
set -euo pipefail
cd "$(dirname "$0")/../tests/web"
[ -f package.json ] || exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  touch node_modules
fi
