#!/usr/bin/env bash
# The page's test: builds the page (tools/build-web.sh) and drives it in
# headless Chromium (tests/web/page_test.mjs, through playwright-core from
# the npm registry, which downloads no browser): the end-to-end cases of
# both tools dropped on the page and converted, every downloaded byte
# compared with what the command-line tools leave (run as `qmwide -- NAME`
# and `qmconv -- NAME`), no request beyond the page's own files; then by
# keyboard at desktop and phone sizes, audited by axe-core (from the npm
# registry too), and a large set for its progress and the browser's
# memory. Screenshots of each state are kept in build-web/test/.
#
# The command-line tools and qmsample come from the build in
# $QM_NATIVE_BUILD (build/ by default), or are built in build-web/native/.
# Where emscripten or Chromium cannot be installed, or playwright-core not
# fetched, the test is skipped, saying why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build-web/test
native=${QM_NATIVE_BUILD:-build}

skip() {
  echo "SKIPPED: the page's test: $*"
  exit 0
}

# Chromium on the PATH or in QM_CHROMIUM, as the test looks for it.
find_chromium() {
  [ -n "${QM_CHROMIUM:-}" ] && [ -x "$QM_CHROMIUM" ] && return 0
  command -v chromium >/dev/null || command -v chromium-browser >/dev/null || command -v google-chrome >/dev/null
}

if ! command -v em++ >/dev/null && ! bash tools/deps.sh --no-recommends emscripten; then
  skip "emscripten cannot be installed here (see the lines above)"
fi
# The IPA font gives the screenshots their Japanese.
if ! find_chromium && ! bash tools/deps.sh --no-recommends chromium fonts-ipafont-gothic; then
  skip "Chromium cannot be installed here (see the lines above)"
fi
command -v npm >/dev/null || bash tools/deps.sh npm
[ "${QM_DEPS_ONLY:-}" = 1 ] && exit 0  # tools/test.sh's deps job: the packages only

bash tools/build-web.sh

bin=$root/$native
if [ ! -x "$bin/qmconv" ] || [ ! -x "$bin/qmwide" ] || [ ! -x "$bin/qmsample" ]; then
  bin=$root/build-web/native
  cmake --preset release -B "$bin" >/dev/null
  cmake --build "$bin" -j "$(nproc 2>/dev/null || echo 2)" --target qmconv qmwide qmsample
fi

modules=$root/build-web/test-node
mkdir -p "$modules"
cp tests/web/package.json tests/web/package-lock.json "$modules/"
if ! (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error); then
  skip "playwright-core cannot be installed from the npm registry (see the lines above)"
fi

node tests/web/page_test.mjs "$root/build-web" "$bin" "$out" "$modules"
