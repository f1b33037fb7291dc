#!/usr/bin/env bash
# Runs each fuzz target once over a corpus (the committed seeds, or the
# corpus a longer run grew, given as CORPUS_ROOT/<target>/) with coverage
# instrumentation, and prints llvm-cov's line and region figures for the
# code each target reaches, then the lines of the parts the fuzzing must
# reach (block loops, journal replay, name rules) that it did not, and how
# often the index-set target reaches each state and decision of the
# recovery's table (recovery.h) and each form and failure of the journal;
# last, the production lines all five targets reach together: converter/,
# widener/, and platform/ without posix/ (and without the test doubles).
# Each state and decision is found by the start of its line: the script
# fails when one no longer finds its line, so that the list follows the
# code.
#   fuzz/coverage.sh [CORPUS_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-fuzz/corpus}
build=build-fuzz-cov
cmake --preset fuzz -B "$build" -DQM_FUZZ_COVERAGE=ON >/dev/null
targets=(fuzz_cfg fuzz_index_set fuzz_widen fuzz_resolve fuzz_command_line)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
out=$build/coverage
rm -rf "$out"
mkdir -p "$out"
for t in "${targets[@]}"; do
  LLVM_PROFILE_FILE="$out/$t.profraw" "$build/fuzz/$t" -runs=0 -max_len=3000000 "$root/$t" >"$out/$t.log" 2>&1
  llvm-profdata merge -sparse "$out/$t.profraw" -o "$out/$t.profdata"
  # The case-blind lookup target is there for the POSIX services' resolve.
  ignored='(posix_file_services|console|command_line|heap|main)\.cpp$'
  case $t in
    fuzz_widen) sources=(widener platform) ;;
    fuzz_resolve)
      sources=(platform)
      ignored='(console|command_line|heap|main)\.cpp$'
      ;;
    fuzz_command_line) sources=(converter widener platform) ;;
    *) sources=(converter platform) ;;
  esac
  echo "== $t over $(ls "$root/$t" | wc -l) inputs"
  llvm-cov report "$build/fuzz/$t" -instr-profile="$out/$t.profdata" "${sources[@]/#/$PWD/}" \
    -ignore-filename-regex="$ignored" |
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
names='decode_set_journal|upper_case_name|run_qmconv|resolve_name|companion_name|commit_replacements|ReplacementCommit::|::resolve|equal_ignoring'
reach fuzz_index_set "$names" "$PWD/converter" "$PWD/platform"
reach fuzz_cfg "$names" "$PWD/converter" "$PWD/platform"
recovery='recover_interrupted_set|set_work_names_free|qmconv::\(anonymous namespace\)::(look_for_journal|read_journal|look_at'
recovery+='|kept|drop_stale|finish|remove_own_leftovers|look_and_act|holds|take_identities|take_digested|take_earlier_identities)\('
recovery+='|_set_journal|is_one_set|FinishedWorkFile::replace'
reach fuzz_index_set "$recovery" "$PWD/converter" "$PWD/platform"

# Each state and decision by the count of the line or branch that takes
# it, found by its source text.
echo "== fuzz_index_set: the recovery's states and decisions, the journal's forms and failures (times reached)"
for f in recovery set_journal; do
  llvm-cov show "$build/fuzz/fuzz_index_set" -instr-profile="$out/fuzz_index_set.profdata" -show-branches=count \
    "$PWD/converter/$f.cpp" >"$out/$f.branches"
done
python3 - "$out" <<'PY'
import re, sys
out = sys.argv[1]
# (file, what, the line as it starts, the condition on it whose branch
# counts (None: the line's count), and which way)
T, F = True, False
MARKS = [
    ("recovery", "no journal", "case Found::none:", None, T),
    ("recovery", "journal not ours or not a plain file: left alone", "case Found::not_ours:", None, T),
    ("recovery", "journal unreadable", "case Found::unreadable:", None, T),
    ("recovery", "journal of ours read", "case Found::ours:", None, T),
    ("recovery", "journal not whole: dropped", "if (!decode_set_journal(", "!decode_set_journal", T),
    ("recovery", "journal whole but not one set: dropped", "if (!decode_set_journal(", "!is_one_set", T),
    ("recovery", "work name: absent", "if (ctx.fs.stat(e.work, look.work_now))", "ctx.fs.stat", F),
    ("recovery", "work name: our work file as recorded", "work = Work::as_recorded;", None, T),
    ("recovery", "work name: the old file swapped out", "work = Work::old_file;", None, T),
    ("recovery", "work name: another file", "work = Work::other;", None, T),
    ("recovery", "member pending", "case Member::pending:", None, T),
    ("recovery", "member done", "case Member::done:", None, T),
    ("recovery", "member lost", "case Member::lost:", None, T),
    ("recovery", "member changed", "case Member::changed:", None, T),
    ("recovery", "set: finish", "if (blocking == nullptr) return finish(", "blocking", T),
    ("recovery", "set: stale, dropped", "if (only_pending_or_lost) return drop_stale(", "only_pending_or_lost", T),
    ("recovery", "set: kept and refused", "if (only_pending_or_lost) return drop_stale(", "only_pending_or_lost", F),
    ("recovery", "finish blocked: a member not to be replaced", "if (!plat::may_replace(ctx.fs, target", "!plat", T),
    ("recovery", "finish: a replacement failed, kept", "if (work.replace(target", "work", T),
    ("recovery", "finish: replaced by an exchange", "if (work.holds_old_file())", "work", T),
    ("recovery", "finish: replaced by a rename", "if (work.holds_old_file())", "work", F),
    ("recovery", "finish: directory sync failed", "if (!ctx.fs.sync_dir(WORK_DIR)) return {Recovered::failed", "!ctx", T),
    ("recovery", "finish: an old file under a work name removed", "if (looks[i].work == Work::old_file)", "looks", T),
    ("recovery", "stale: our work file removed", "if (looks[i].work == Work::as_recorded && !ctx.fs.remove", "looks", T),
    ("recovery", "stale: its remove failed", "if (looks[i].work == Work::as_recorded && !ctx.fs.remove", "!ctx", T),
    ("recovery", "leftover of ours swept", "if (ctx.fs.stat(name, info) && info.is_regular", "info.uid", T),
    ("recovery", "another user's file under a work name kept", "if (ctx.fs.stat(name, info) && info.is_regular",
     "info.uid", F),
    ("set_journal", "read: the current form", "if (bytes.compare(0, at, JOURNAL_MAGIC) != 0)", "bytes", F),
    ("set_journal", "read: a form before the digests", "form = Form::undigested;", None, T),
    ("set_journal", "read: the first form", "form = Form::earlier;", None, T),
    ("set_journal", "read: neither form", "if (bytes.compare(0, at, EARLIER_JOURNAL_MAGIC) != 0)", "bytes", T),
    ("set_journal", "read: an entry's names cut short", "if (!take_name(bytes, at, e.work)", "!take_name", T),
    ("set_journal", "read: an entry's numbers or digests broken", "if (!taken) return false;", "!taken", T),
    ("set_journal", "read: not a work name", "if (!is_set_work_name(e.work)", "!is_set_work_name", T),
    ("set_journal", "read: a target not a plain name", "if (!is_set_work_name(e.work)", "!plat::is_plain_name", T),
    ("set_journal", "one set: not three entries", "if (entries.size() != 3) return false;", "entries", T),
    ("set_journal", "one set: names of other sets or in other order", "if (e.work != works[i]", "e.work", T),
    ("set_journal", "write: the name taken", "if (ctx.fs.stat(WORK_SET, existing)", "ctx.fs.stat", T),
    ("set_journal", "write: no memory", "if (created == plat::StreamOpen::no_memory)", "created", T),
    ("set_journal", "write: create failed", "if (created != plat::StreamOpen::ok)", "created", T),
    ("set_journal", "write: write failed", "if (!out.out().write(", "!out", T),
    ("set_journal", "write: sync or close failed", "if (out.finish(nullptr, written)", "out", T),
    ("set_journal", "write: directory sync failed", "if (!ctx.fs.sync_dir(WORK_DIR)) return JournalWrite", "!ctx", T),
]
lines = {}
for f in ("recovery", "set_journal"):
    text, last = [], None
    for row in open("%s/%s.branches" % (out, f)):
        m = re.match(r"\s*\d+\|\s*([\d.]+[kMG]?)?\|(.*)", row)
        if m:
            last = [m.group(1) or "-", m.group(2), {}]
            text.append(last)
            continue
        b = re.search(r"Branch \(\d+:(\d+)\): \[True: ([\d.]+[kMG]?), False: ([\d.]+[kMG]?)\]", row)
        if b and last:
            last[2].setdefault(int(b.group(1)), (b.group(2), b.group(3)))
    lines[f] = text
reached = 0
lost = 0
for f, what, start, condition, taken in MARKS:
    hit = next((l for l in lines[f] if l[1].strip().startswith(start)), None)
    if hit is None:
        count = "(line not found)"
    elif condition is None:
        count = hit[0]
    else:
        column = hit[1].find(condition) + 1
        count = hit[2][column][0 if taken else 1] if column in hit[2] else "(no such branch)"
    reached += count not in ("0", "-") and not count.startswith("(")
    lost += count.startswith("(")
    print("  %-12s %-52s %s" % (f, what, count))
print("  %d of %d reached" % (reached, len(MARKS)))
if lost:
    sys.exit("%d of the states and decisions no longer find their line or branch: fix them in fuzz/coverage.sh" % lost)
PY

# The production lines all five targets reach together.
echo "== production lines the targets reach together"
profiles=()
for t in "${targets[@]}"; do profiles+=("$out/$t.profdata"); done
llvm-profdata merge -sparse "${profiles[@]}" -o "$out/all.profdata"
objects=()
for t in "${targets[@]:1}"; do objects+=(-object "$build/fuzz/$t"); done
llvm-cov report "$build/fuzz/${targets[0]}" "${objects[@]}" -instr-profile="$out/all.profdata" \
  "$PWD/converter" "$PWD/widener" "$PWD/platform" -ignore-filename-regex='/(main|heap|entry)\.cpp$' 2>/dev/null |
  python3 -c '
import sys
# Paths as llvm-cov prints them: below the common directory of the sources.
areas = {"converter": [0, 0], "widener": [0, 0], "platform without posix/": [0, 0]}
for line in sys.stdin:
    cols = line.split()
    if len(cols) < 10 or not cols[7].isdigit():
        continue
    path = cols[0]
    lines, missed = int(cols[7]), int(cols[8])
    area = path.split("/")[0]
    if area == "platform":
        if path.startswith(("platform/posix/", "platform/testing/")):
            continue
        area = "platform without posix/"
    if area in areas:
        areas[area][0] += lines
        areas[area][1] += missed
for area, (lines, missed) in areas.items():
    print("  %-25s lines %5d/%-5d %5.1f%%" % (area, lines - missed, lines, 100.0 * (lines - missed) / max(lines, 1)))
'
