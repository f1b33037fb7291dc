#!/usr/bin/env bash
# Runs each fuzz target once over a corpus (the committed seeds, or the
# corpus a longer run grew, given as CORPUS_ROOT/<target>/) with coverage
# instrumentation, and prints llvm-cov's line and region figures for the
# code each target reaches, then the lines of the parts the fuzzing must
# reach (block loops, journal replay, name rules) that it did not.
#   fuzz/coverage.sh [CORPUS_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-fuzz/corpus}
build=build-fuzz-cov
CXX=clang++ cmake -S . -B "$build" -DQM_BUILD_FUZZ=ON -DQM_FUZZ_COVERAGE=ON -DQM_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(fuzz_cfg fuzz_index_set fuzz_widen fuzz_command_line)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
out=$build/coverage
rm -rf "$out"
mkdir -p "$out"
for t in "${targets[@]}"; do
  LLVM_PROFILE_FILE="$out/$t.profraw" "$build/fuzz/$t" -runs=0 -max_len=3000000 "$root/$t" >"$out/$t.log" 2>&1
  llvm-profdata merge -sparse "$out/$t.profraw" -o "$out/$t.profdata"
  case $t in
    fuzz_widen) sources=(widener platform) ;;
    fuzz_command_line) sources=(converter widener platform) ;;
    *) sources=(converter platform) ;;
  esac
  echo "== $t over $(ls "$root/$t" | wc -l) inputs"
  llvm-cov report "$build/fuzz/$t" -instr-profile="$out/$t.profdata" "${sources[@]/#/$PWD/}" \
    -ignore-filename-regex='(posix_file_services|console|command_line|heap|main)\.cpp$' |
    sed -n '1,2p;/^[a-z]/p;/^TOTAL/p'
  llvm-cov show "$build/fuzz/$t" -instr-profile="$out/$t.profdata" "${sources[@]/#/$PWD/}" >"$out/$t.lines"
done

# The parts the fuzzing is to reach, function by function: regions and
# lines covered.
reach() {
  local t=$1 pattern=$2
  shift 2
  echo "== $t reaches"
  llvm-cov report -show-functions "$build/fuzz/$t" -instr-profile="$out/$t.profdata" "$@" |
    sed -E 's/^[A-Za-z_]+\.cpp://' | c++filt | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.match(r"(.*?)\s+(\d+)\s+(\d+)\s+\S+%\s+(\d+)\s+(\d+)\s+\S+%", line)
    if not m or not re.search(sys.argv[1], m.group(1)) or "Posix" in m.group(1):
        continue
    full = m.group(1).replace("(anonymous namespace)::", "")
    name = re.sub(r"\(.*", "", full) + (" (a lambda in it)" if "::$" in full or "{lambda" in full else "")
    r, rm, l, lm = map(int, m.groups()[1:])
    print("  %-45s regions %3d/%-3d lines %3d/%d" % (name, r - rm, r, l - lm, l))
' "$pattern"
}
reach fuzz_widen 'widen_(scalar|sse4|avx2|avx512)\b|build_work_name|is_work_file_itself' "$PWD/widener"
names='finish_interrupted_set|decode_set_journal|upper_case_name|run_qmconv|resolve_name|companion_name|commit_replacements|::resolve|equal_ignoring'
reach fuzz_index_set "$names" "$PWD/converter" "$PWD/platform"
reach fuzz_cfg "$names" "$PWD/converter" "$PWD/platform"
