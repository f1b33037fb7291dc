# Sourced by the Windows scripts: a Wine of our own for this run, in a
# temporary prefix, quiet, offline, without a display, with one wineserver
# kept running (each start of a server costs seconds) and removed at exit.
bash tools/deps.sh wine wine64
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qmwine-XXXXXX")
export WINEDEBUG=-all
# No Mono or Gecko: Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
qm_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap qm_wine_stop EXIT
# The server and the prefix are made before anything runs, their output
# going nowhere: a service that inherited a test's pipe would hold it open.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
