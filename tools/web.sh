#!/usr/bin/env bash
# Builds the browser edition, build-web/echolab.html, installing what is
# missing first: emscripten, node and npm (Debian packages), and the npm
# packages pinned in package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

# node-xterm and esbuild: the page with Debian's terminal component, as the
# Debian package builds it, which the page tests try too.
bash tools/install-deps.sh web

# The npm packages, exactly as locked, without running any of their scripts
# (no browser download: the tests use Debian's chromium).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund
fi

# Debian's emscripten runs its JavaScript optimizer with node and needs
# Debian's acorn; a node that is not Debian's finds it only this way.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# Its system libraries are built into its cache on first use; a cache that
# is not ours to write goes to the user's.
if [ ! -w "$(em-config CACHE 2>/dev/null || echo /nonexistent)" ]; then
  export EM_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/emscripten"
fi

emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-web -j "${ECHOLAB_JOBS:-8}"
echo "build-web/echolab.html: $(stat -c %s build-web/echolab.html) bytes"
