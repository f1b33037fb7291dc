#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# With --no-recommends first, only what the packages depend on (Chromium
# recommends much that a test has no use for).
set -euo pipefail

options=()
if [ "${1:-}" = --no-recommends ]; then
  options=(--no-install-recommends)
  shift
fi
need=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

# Another apt or dpkg run (an unattended upgrade on a fresh machine) holds
# the package lock for a while: wait for it instead of failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=600)
echo "Installing: ${need[*]}"
if [ "$(id -u)" -eq 0 ]; then
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${options[@]}" "${need[@]}" >/dev/null
else
  sudo "${apt[@]}" update -qq
  sudo DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${options[@]}" "${need[@]}" >/dev/null
fi
