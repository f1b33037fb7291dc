#!/usr/bin/env bash
# Checks the tools as a user installs them: lints the manual pages, makes a
# Release build and checks its hardening, installs with cmake --install into
# a temporary prefix and runs the programs from there, then builds the
# Debian package, lints it with lintian (no error and no warning; info and
# pedantic tags are shown), checks its licence, changelog and maintainer,
# unpacks it with dpkg-deb -x into a temporary root, runs the programs from
# there and finds their manual pages.
# The system is left as it was: only in CI (CI=true), and only when qmtools
# is not installed already, the package is also installed with dpkg (root or
# sudo), checked from /usr/bin and removed again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/deps.sh cmake make g++ libxxhash-dev man-db groff-base dpkg-dev file gzip binutils lintian
[ "${QM_DEPS_ONLY:-}" = 1 ] && exit 0  # tools/test.sh's deps job: the packages only

export LC_ALL=C.UTF-8
build=$root/build-release
version=$(sed -n 's/^project(qmtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/qmpkg-XXXXXX")
installed=""
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
cleanup() {
  if [ -n "$installed" ]; then as_root dpkg -r qmtools >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "package check FAILED: $*" >&2; exit 1; }

# Runs a program and checks its exit status: expect STATUS PROGRAM ARGS...
expect() {
  local want=$1 status=0
  shift
  "$@" >"$work/out" 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    cat "$work/out" >&2  # messages are UTF-8 in this locale
    fail "'$*' ended with $status, expected $want"
  fi
}

# Makes fresh samples in DIR and converts them with the programs in BIN.
run_programs() {
  local bin=$1 dir=$2
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
  "$build/qmsample" cfg memo.cfg
  "$build/qmsample" index MEMO 8
  "$build/qmsample" text memo.txt 4096
  cp memo.txt memo.orig
  expect 2 "$bin/qmconv"
  [ -s "$work/out" ] || fail "qmconv without an argument printed no usage text"
  for tool in qmconv qmwide; do
    expect 0 "$bin/$tool" --version
    [ "$(cat "$work/out")" = "$tool (qmtools) $version" ] || fail "$tool --version printed '$(cat "$work/out")'"
    expect 0 "$bin/$tool" --help
    grep -q "^$tool filename" "$work/out" || fail "$tool --help shows no usage"
  done
  expect 0 "$bin/qmconv" memo.cfg
  [ "$(stat -c %s memo.cfg)" -eq 1498 ] || fail "memo.cfg is not 1498 bytes after the conversion"
  head -c 50 memo.cfg | grep -q 'Version 3\.00' || fail "memo.cfg has no version 3.00 header"
  expect 0 "$bin/qmconv" memo.idx
  for f in MEMO.IDX MEMO.USF MEMO.GPI; do
    head -c 50 "$f" | grep -q 'Version 3\.00' || fail "$f has no version 3.00 header"
  done
  [ "$(stat -c %s MEMO.GPI)" -eq $((53 + 2656 * 8)) ] || fail "MEMO.GPI has the wrong size"
  expect 1 "$bin/qmconv" memo.cfg  # already version 3.00
  grep -q '^このファイルはVersion3.00用のファイルです。$' "$work/out" || fail "the message is not UTF-8 in a UTF-8 locale"
  expect 0 "$bin/qmwide" memo.txt
  ! cmp -s memo.txt memo.orig || fail "qmwide left memo.txt unchanged"
  ls ./*.\$\$\$ >/dev/null 2>&1 && fail "a work file was left in $dir"
  cd "$root"
}

echo "== manual pages"
for page in man/qmconv.1 man/qmwide.1; do
  out=$(groff -ww -z -K utf8 -Tutf8 -man "$page" 2>&1)
  [ -z "$out" ] || fail "groff warns on $page: $out"
  for locale in C.UTF-8 C; do  # UTF-8 shows the Japanese texts, C a placeholder
    out=$(LC_ALL=$locale man --warnings=all -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man -l warns on $page in locale $locale: $out"
  done
  if command -v mandoc >/dev/null; then
    mandoc -T lint -W warning "$page" || fail "mandoc -T lint on $page"
  fi
done

echo "== Release build, hardened"
cmake --preset release >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
# What dpkg-buildflags' hardening=+all gives: a position-independent
# executable, RELRO with BIND_NOW, stack protectors and fortified calls.
# Each listing is read whole before it is searched: grep -q stops at its
# first match, and under pipefail the writer that loses its pipe would fail
# the check.
check_hardened() {
  local program=$1 header segments dynamic symbols
  header=$(readelf -h "$program")
  segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  symbols=$(nm -D "$program")
  grep -q 'Type: *DYN' <<<"$header" || fail "$program is not a position-independent executable"
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO segment"
  grep -Eq 'FLAGS.*(BIND_NOW|NOW)' <<<"$dynamic" || fail "$program is not linked with -z now"
  grep -q ' U __stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq ' U __[a-z_]+_chk' <<<"$symbols" || fail "$program calls no fortified function"
}
for program in qmconv qmwide; do check_hardened "$build/$program"; done

echo "== cmake --install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
for f in bin/qmconv bin/qmwide share/man/man1/qmconv.1.gz share/man/man1/qmwide.1.gz \
         share/doc/qmtools/copyright share/doc/qmtools/changelog.gz; do
  [ -e "$prefix/$f" ] || fail "cmake --install did not install $f"
done
run_programs "$prefix/bin" "$work/prefix-run"
[ "$(MANPATH="$prefix/share/man" man -w qmconv)" = "$prefix/share/man/man1/qmconv.1.gz" ] ||
  fail "man does not find qmconv under the prefix"

echo "== Debian package"
rm -f "$build"/qmtools_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/qmtools_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "  $(basename "$deb"): Depends: $depends"
[[ "$depends" == *libc6* ]] || fail "the package does not depend on libc6"
# The C++ runtime is linked into the programs, which keeps a run's resident
# memory under its budget.
[[ "$depends" != *libstdc++* ]] || fail "the package depends on libstdc++, which the programs link in"
for program in qmconv qmwide; do
  needed=$(readelf -dW "$build/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [[ "$needed" != *libstdc++* ]] || fail "$program loads the shared libstdc++"
done
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "the package's section is not utils"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
# The maintainer is the contact README names.
contact=$(sed -n 's/^Contact: `\(.*\)`$/\1/p' README.md)
[ -n "$contact" ] || fail "README names no contact"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$contact" ] || fail "the package's maintainer is not README's contact, $contact"
[ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not for version $version"
# The copyright file states the licence of LICENSE, word for word, in its
# stand-alone License paragraph (the second "License: Expat").
awk 'text { print } /^License: Expat$/ && ++seen == 2 { text = 1 }' packaging/debian/copyright |
  sed 's/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission/,$p' LICENSE | cmp -s - "$work/licence" || fail "packaging/debian/copyright and LICENSE differ"

echo "== lintian"
# Errors and warnings fail the check; info and pedantic tags are shown.
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$work/lintian" 2>"$work/lintian.err" || {
  cat "$work/lintian" "$work/lintian.err" >&2
  fail "lintian reports errors or warnings"
}
if [ -s "$work/lintian" ]; then sed 's/^/  /' "$work/lintian"; else echo "  no tags at any level"; fi

echo "== the package unpacked into a temporary root"
pkgroot=$work/pkgroot
dpkg-deb -x "$deb" "$pkgroot"
for f in usr/bin/qmconv usr/bin/qmwide usr/share/man/man1/qmconv.1.gz usr/share/man/man1/qmwide.1.gz \
         usr/share/doc/qmtools/copyright usr/share/doc/qmtools/changelog.gz; do
  [ -e "$pkgroot/$f" ] || fail "the package holds no /$f"
done
for program in qmconv qmwide; do
  check_hardened "$pkgroot/usr/bin/$program"
  sections=$(readelf -SW "$pkgroot/usr/bin/$program")
  grep -Eq ' \.(symtab|comment|debug_info) ' <<<"$sections" && fail "/usr/bin/$program in the package is not stripped"
done
outside=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '^\./usr/' | grep -v '^\./$' || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"
run_programs "$pkgroot/usr/bin" "$work/package-run"
for page in qmconv qmwide; do
  [ "$(MANPATH="$pkgroot/usr/share/man" man -w "$page")" = "$pkgroot/usr/share/man/man1/$page.1.gz" ] ||
    fail "man -w $page does not find the page in the package"
  out=$(MANPATH="$pkgroot/usr/share/man" MANPAGER=cat man "$page" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man $page warns: $out"
done

if [ "${CI:-}" != true ]; then
  echo "== package check passed (set CI=true to install the package system-wide as well)"
  exit 0
fi
if dpkg-query -W -f='${Status}' qmtools 2>/dev/null | grep -q "install ok installed"; then
  echo "== package check passed (qmtools is installed on this system: not installed over)"
  exit 0
fi

echo "== CI: the package installed with dpkg, then removed"
# A minimal image may exclude manual pages from installed packages; ours
# are included, as on a full system.
as_root dpkg --path-include='/usr/share/man/man1/qm*' -i "$deb" >/dev/null
installed=yes
for f in /usr/bin/qmconv /usr/bin/qmwide; do
  [ "$(dpkg -S "$f" 2>/dev/null | cut -d: -f1)" = qmtools ] || fail "$f is not from the package"
done
run_programs /usr/bin "$work/package-run"
for page in qmconv qmwide; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page does not find the page"
  out=$(MANPAGER=cat man "$page" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man $page warns: $out"
done
as_root dpkg -r qmtools >/dev/null
installed=""
[ ! -e /usr/bin/qmconv ] || fail "dpkg -r left /usr/bin/qmconv"

echo "== package check passed"
