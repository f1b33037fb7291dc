#!/usr/bin/env bash
# Builds the page into build-web/: index.html with its style, scripts and
# worker, the tools' WebAssembly module qmtools.wasm, and the same module as
# a script (qmtools-wasm.js), which a page opened from a file can load. The
# build itself lies beneath, in build-web/cmake/. Installs Debian's
# emscripten when no Emscripten is on the PATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build-web
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/deps.sh cmake make libxxhash-dev
command -v em++ >/dev/null || bash tools/deps.sh --no-recommends emscripten
[ "${QM_DEPS_ONLY:-}" = 1 ] && exit 0  # tools/test.sh's deps job: the packages only

# Debian's emscripten comes with its system libraries built, in a cache that
# no build may add to. Where one this build needs is not there (another
# release, another system), Emscripten builds them once into a cache in the
# build folder (some minutes).
probe=$(mktemp -d "${TMPDIR:-/tmp}/qmweb-probe-XXXXXX")
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.cpp" <<'EOF'
#include <map>
#include <string>
int main() {
    try {
        std::map<int, std::string> m{{1, std::string(40, 'x')}};
        return static_cast<int>(m.size()) - 1;
    } catch (...) {
        return 1;
    }
}
EOF
if ! em++ -O2 -fwasm-exceptions -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1 "$probe/probe.cpp" -o "$probe/probe.wasm" \
  >"$probe/log" 2>&1; then
  echo "Emscripten's system libraries are built into $out/emcache first"
  export EM_CACHE=$out/emcache EM_FROZEN_CACHE=
fi

started=$SECONDS
# The web preset (build-web/cmake/, the page in build-web/), with the
# toolchain of the Emscripten on the PATH.
emcmake cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"

echo
echo "The page, built in $((SECONDS - started)) s with $(em++ --version | head -n 1):"
total=0
for file in index.html qmtools.css qmtools.js qmtools-worker.js zip.js messages.js qmtools-wasm.js qmtools.wasm; do
  size=$(stat -c %s "$out/$file")
  total=$((total + size))
  printf '  %-18s %7d bytes\n' "$file" "$size"
done
printf '  %-18s %7d bytes (the page loads all but qmtools.wasm, which qmtools-wasm.js holds)\n' "in all" "$total"
echo "Open $out/index.html in a browser: nothing is installed, nothing leaves the machine."
