#!/usr/bin/env bash
# Builds the page, build/web/vexapage.html: one file holding the converter's
# own code compiled to WebAssembly by Debian's emscripten, fflate (npm,
# pinned by web/package-lock.json) and the page's script and style.
# Its npm packages are installed under build/npm.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake emscripten nodejs libstb-dev libdeflate-dev
# Debian's nodejs comes without npm; a node of another packager may bring its own.
command -v npm >/dev/null || require_packages npm
# emscripten's tools find Debian's node-acorn there, whichever node runs them.
export NODE_PATH=/usr/share/nodejs
# Debian has no libdeflate for WebAssembly: built from Debian's source, as for Windows.
unpack_libdeflate build/wasm-libraries emcc emar

cmake --preset page >/dev/null
cmake --build --preset page -j "${VEXAPAGE_JOBS:-6}"

# Installed again only when the lock file changed: a copy of the one last
# installed stands beside the packages.
mkdir -p build/npm
cp web/package.json web/package-lock.json build/npm/
if ! cmp -s web/package-lock.json build/npm/installed-package-lock.json ||
  [ ! -d build/npm/node_modules/fflate ]; then
  rm -f build/npm/installed-package-lock.json
  (cd build/npm && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
  cp web/package-lock.json build/npm/installed-package-lock.json
fi

version=$(project_version)
node web/build_page.mjs build/page/web/vexapage_wasm.js build/npm/node_modules/fflate/umd/index.js \
  "$version" build/web/vexapage.html build/wasm-libraries/share/doc/libdeflate-dev/copyright
echo "Page: build/web/vexapage.html"
