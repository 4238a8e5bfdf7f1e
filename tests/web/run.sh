#!/usr/bin/env bash
# The web page's suite: builds the page (cmake --preset web) and drives it
# in Chromium and in Firefox ESR against the native programs of
# NATIVE_BUILD_DIR (default build/), with JOBS jobs at a time (default 4).
# Needs emscripten, chromium, firefox-esr, node and npm; .ci/install
# installs them. Ends with status 77 and says so when one is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build}

missing=()
command -v emcc >/dev/null 2>&1 || missing+=(emscripten)
command -v "${CHROMIUM:-chromium}" >/dev/null 2>&1 || missing+=(chromium)
command -v "${FIREFOX:-firefox-esr}" >/dev/null 2>&1 || missing+=(firefox-esr)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
# zlib's Debian source package, unless a build already holds it.
if ! compgen -G "build-web/zlib-source/zlib-*/zlib.h" >/dev/null &&
  ! apt-get source --print-uris zlib >/dev/null 2>&1; then
  missing+=("zlib's Debian source package (deb-src in apt's sources)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${missing[@]}")
  echo "Skipped the web suite: it needs ${list%, } (.ci/install installs them)."
  exit 77
fi

# puppeteer-core and axe-core, at the versions package-lock.json pins.
if [ ! -f tests/web/node_modules/puppeteer-core/package.json ] ||
  [ ! -f tests/web/node_modules/axe-core/package.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund)
fi

# Debian's emscripten finds its own node modules there when node is not
# Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
cmake --preset web
cmake --build --preset web -j "${JOBS:-4}"
node tests/web/page_test.mjs "$native" build-web/web
