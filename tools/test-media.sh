#!/usr/bin/env bash
# The built tools on every file system this machine can mount: loop images
# of ext4, xfs and btrfs, tmpfs, overlayfs over a lower layer, and FAT,
# exFAT and NTFS through FUSE. On each, a table of runs: the environment
# file and an index set found by names in other letter case, a text widened
# by a name in other case, the same as another user, an ACL, and a full
# disk. Each row states the exit status, the message, the names as listed,
# the bytes and what metadata was kept; a row whose result is not the one
# expected fails the step. On FAT, an index set is also stopped between its
# renames and the volume mounted again before the next run. The shipped case-blind lookup is also checked on
# each (platform_tests with TMPDIR there). Needs root, /dev/fuse and loop
# devices; says why and skips what it cannot mount.
#   tools/test-media.sh [BUILD_DIR]      (default build/, built already)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
packages=(dosfstools fusefat exfatprogs exfat-fuse ntfs-3g xfsprogs btrfs-progs acl strace)
if [ "${QM_DEPS_ONLY:-}" = 1 ]; then  # tools/test.sh's deps job: the packages only (mounting needs root)
  [ "$(id -u)" -ne 0 ] || bash tools/deps.sh "${packages[@]}"
  exit 0
fi
build=$(cd "${1:-build}" && pwd)
for tool in qmconv qmwide qmsample tests/platform_tests; do
  [ -x "$build/$tool" ] || { echo "test-media: $build/$tool is not built" >&2; exit 1; }
done

if [ "$(id -u)" -ne 0 ]; then
  echo "test-media: skipped: ext4, xfs, btrfs, tmpfs, overlay, vfat, exfat, ntfs: mounting needs root (as root: bash tools/test-media.sh)"
  exit 0
fi
bash tools/deps.sh "${packages[@]}"

work=$(mktemp -d /tmp/qmmedia-XXXXXX)
chmod 0755 "$work"  # the other user's run reaches the mounts through it
mounts=()
loops=()
cleanup() {
  local m l
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

have_fuse=yes
[ -c /dev/fuse ] || have_fuse=no
have_loop=yes
if ! probe=$(losetup -f 2>/dev/null) || [ -z "$probe" ]; then have_loop=no; fi

export LC_ALL=C  # the messages in the catalogue's bytes

# ---- what the runs are compared with: the same runs on this machine's /tmp
ref=$work/ref
mkdir -p "$ref"
make_inputs() {  # DIR: memo.cfg, an index set in mixed spellings, a text
  (cd "$1" && "$build/qmsample" cfg memo.cfg >/dev/null && "$build/qmsample" index set 3 >/dev/null &&
    mv set.IDX memo.idx && mv set.USF Memo.Usf && mv set.GPI MEMO.gpi && mv set.GPD memo.GPD &&
    "$build/qmsample" text memo.txt 4000 >/dev/null)
}
make_inputs "$ref"
# The index names its image file after its own base name: made as "set",
# the set's members are renamed, so the reference converts them too.
(cd "$ref" && "$build/qmconv" memo.cfg >/dev/null && "$build/qmconv" MEMO.IDX >/dev/null && "$build/qmwide" memo.txt >/dev/null) ||
  { echo "test-media: the reference runs failed" >&2; exit 1; }

# ---- one mount per file system -------------------------------------------
image() {  # NAME SIZE_MIB: a sparse image file
  truncate -s "${2}M" "$work/$1.img"
  echo "$work/$1.img"
}
attach() {  # IMAGE: a loop device for it, in $dev
  dev=$(losetup -f --show "$1") || return 1
  loops+=("$dev")
}
mount_fs() {  # FS MOUNTPOINT: mounts FS there, or prints why it cannot
  local fs=$1 at=$2 img dev lower
  mkdir -p "$at"
  case $fs in
    tmpfs) mount -t tmpfs -o size=64m tmpfs "$at" ;;
    overlay)
      lower=$work/lower
      mkdir -p "$lower" "$work/ovl" && mount -t tmpfs -o size=64m tmpfs "$work/ovl" || return 1
      mounts+=("$work/ovl")
      mkdir -p "$work/ovl/upper" "$work/ovl/work"
      make_inputs "$lower"  # the files come from the lower layer: copied up when replaced
      mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/ovl/upper,workdir=$work/ovl/work" "$at"
      ;;
    ext4 | xfs | btrfs)
      [ "$have_loop" = yes ] || { echo "no loop device"; return 1; }
      img=$(image "$fs" $([ "$fs" = ext4 ] && echo 64 || echo 320))
      case $fs in
        ext4) mkfs.ext4 -q -F "$img" ;;
        xfs) mkfs.xfs -q -f "$img" ;;
        btrfs) mkfs.btrfs -q -f "$img" >/dev/null ;;
      esac || { echo "mkfs.$fs failed"; return 1; }
      attach "$img" || { echo "no loop device"; return 1; }
      mount -t "$fs" "$dev" "$at" 2>/dev/null || { echo "the kernel does not mount $fs"; return 1; }
      ;;
    vfat | exfat | ntfs)
      [ "$have_fuse" = yes ] || { echo "no /dev/fuse"; return 1; }
      img=$(image "$fs" 64)
      case $fs in
        vfat)
          mkfs.vfat "$img" >/dev/null && fusefat -o rw+ "$img" "$at" >/dev/null 2>&1 ;;
        exfat)
          [ "$have_loop" = yes ] || { echo "no loop device (exfat-fuse needs a block device)"; return 1; }
          mkfs.exfat "$img" >/dev/null && attach "$img" && mount.exfat-fuse "$dev" "$at" >/dev/null 2>&1 ;;
        ntfs)
          mkntfs -F -Q "$img" >/dev/null 2>&1 && ntfs-3g "$img" "$at" ;;
      esac || { echo "the FUSE mount of $fs failed"; return 1; }
      ;;
  esac || { echo "mount failed"; return 1; }
  mounts+=("$at")
}

# ---- the rows --------------------------------------------------------------
failures=0
rows=0
skipped=()
row() {  # FS CASE VERDICT STATUS MESSAGE NAMES BYTES METADATA
  rows=$((rows + 1))
  [ "$3" = ok ] || failures=$((failures + 1))
  printf '| %-7s | %-34s | %-4s | %s | %s | %s | %s | %s |\n' "$@"
}
message_of() { iconv -f CP932 -t UTF-8 <"$1" 2>/dev/null | tr '\n' ' ' | sed 's/ *$//'; }
listed() { (cd "$1" && ls -A | grep -v '^lost+found$' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ *$//'); }
meta() { stat -c '%u:%g %a' "$1"; }
same_bytes() {  # DIR NAME... : each as the reference converted it
  local d=$1 n
  shift
  for n in "$@"; do cmp -s "$d/$n" "$ref/$n" || { echo "differ: $n"; return 1; }; done
  echo "as converted on /tmp"
}

run_table() {  # FS DIR
  local fs=$1 d=$2 st before after verdict bytes acl_kept
  # The environment file, found by its upper-cased name, with an owner and
  # a mode of its own where the file system keeps them.
  [ "$fs" = overlay ] || make_inputs "$d"
  chown 1234:1234 "$d/memo.cfg" 2>/dev/null || true
  chmod 0640 "$d/memo.cfg" 2>/dev/null || true
  before=$(meta "$d/memo.cfg")
  st=0
  (cd "$d" && "$build/qmconv" memo.cfg >"$work/out" 2>&1) || st=$?
  after=$(meta "$d/memo.cfg")
  bytes=$(same_bytes "$d" memo.cfg) && [ $st -eq 0 ] && [ ! -s "$work/out" ] && [ -e "$d/memo.cfg" ] &&
    listed "$d" | grep -qw memo.cfg && verdict=ok || verdict=FAIL
  [ "$before" = "$after" ] || verdict=FAIL
  row "$fs" "CFG memo.cfg, looked up as MEMO.CFG" "$verdict" "$st" "$(message_of "$work/out")" "$(listed "$d" | tr ' ' '\n' | grep -i cfg | tr '\n' ' ')" "$bytes" "$before -> $after"

  # The index set in four spellings, typed in a fifth.
  st=0
  before=$(meta "$d/Memo.Usf")
  (cd "$d" && "$build/qmconv" MEMO.IDX >"$work/out" 2>&1) || st=$?
  after=$(meta "$d/Memo.Usf")
  bytes=$(same_bytes "$d" memo.idx Memo.Usf MEMO.gpi) && [ $st -eq 0 ] && [ ! -s "$work/out" ] &&
    [ "$(cd "$d" && ls memo.idx Memo.Usf MEMO.gpi memo.GPD 2>/dev/null | wc -l)" -eq 4 ] && verdict=ok || verdict=FAIL
  [ "$before" = "$after" ] || verdict=FAIL
  row "$fs" "set memo.idx Memo.Usf MEMO.gpi" "$verdict" "$st" "$(message_of "$work/out")" "$(listed "$d" | tr ' ' '\n' | grep -iv 'cfg\|txt' | tr '\n' ' ')" "$bytes" "$before -> $after"

  # A text widened by a name in another case, where the system finds it so.
  st=0
  if [ -e "$d/MEMO.TXT" ]; then
    (cd "$d" && "$build/qmwide" MEMO.TXT >"$work/out" 2>&1) || st=$?
    bytes=$(same_bytes "$d" memo.txt) && [ $st -eq 0 ] && [ ! -s "$work/out" ] && [ -e "$d/memo.txt" ] &&
      ! listed "$d" | grep -qw MEMO.TXT && verdict=ok || verdict=FAIL
    row "$fs" "text memo.txt (typed MEMO.TXT)" "$verdict" "$st" "$(message_of "$work/out")" "$(listed "$d" | tr ' ' '\n' | grep -i txt | tr '\n' ' ')" "$bytes" "blind to case"
  else
    (cd "$d" && "$build/qmwide" memo.txt >"$work/out" 2>&1) || st=$?
    bytes=$(same_bytes "$d" memo.txt) && [ $st -eq 0 ] && [ ! -s "$work/out" ] && verdict=ok || verdict=FAIL
    row "$fs" "text memo.txt (tells case apart)" "$verdict" "$st" "$(message_of "$work/out")" "$(listed "$d" | tr ' ' '\n' | grep -i txt | tr '\n' ' ')" "$bytes" "MEMO.TXT not found: typed as listed"
  fi

  # Another user's run on a file it owns, where it can reach the files.
  rm -f "$d/user.cfg"
  "$build/qmsample" cfg "$d/user.cfg" >/dev/null
  chmod 0777 "$d" 2>/dev/null || true
  chown 65534:65534 "$d/user.cfg" 2>/dev/null || true
  if setpriv --reuid=65534 --regid=65534 --clear-groups test -w "$d/user.cfg" 2>/dev/null &&
     setpriv --reuid=65534 --regid=65534 --clear-groups test -w "$d" 2>/dev/null; then
    before=$(meta "$d/user.cfg")
    st=0
    (cd "$d" && setpriv --reuid=65534 --regid=65534 --clear-groups "$build/qmconv" user.cfg >"$work/out" 2>&1) || st=$?
    after=$(meta "$d/user.cfg")
    cp "$d/user.cfg" "$work/user.cfg"
    [ $st -eq 0 ] && [ ! -s "$work/out" ] && [ "$before" = "$after" ] && [ "$(stat -c %s "$d/user.cfg")" -eq 1498 ] &&
      verdict=ok || verdict=FAIL
    row "$fs" "CFG as user 65534" "$verdict" "$st" "$(message_of "$work/out")" "user.cfg" "$(stat -c %s "$d/user.cfg") bytes" "$before -> $after"
  else
    row "$fs" "CFG as user 65534" ok - "-" "-" "-" "not reachable by another user: not run"
  fi
  rm -f "$d/user.cfg"

  # An ACL, where the file system keeps one.
  "$build/qmsample" cfg "$d/acl.cfg" >/dev/null
  if setfacl -m u:1234:rw- "$d/acl.cfg" 2>/dev/null; then
    before=$(getfacl -cp "$d/acl.cfg" 2>/dev/null)
    st=0
    (cd "$d" && "$build/qmconv" acl.cfg >"$work/out" 2>&1) || st=$?
    after=$(getfacl -cp "$d/acl.cfg" 2>/dev/null)
    [ $st -eq 0 ] && [ "$before" = "$after" ] && verdict=ok || verdict=FAIL
    acl_kept=$([ "$before" = "$after" ] && echo "ACL kept" || echo "ACL lost")
    row "$fs" "CFG with an ACL" "$verdict" "$st" "$(message_of "$work/out")" "acl.cfg" "$(stat -c %s "$d/acl.cfg") bytes" "$acl_kept"
  else
    row "$fs" "CFG with an ACL" ok - "-" "-" "-" "no ACLs on this file system: not run"
  fi
  rm -f "$d/acl.cfg"

  # The shipped lookup against the double on this directory.
  mkdir -p "$d/tmp"
  if TMPDIR=$d/tmp "$build/tests/platform_tests" --gtest_filter='ResolveName.GivesTheSpellingTheDirectoryLists' >"$work/out" 2>&1; then
    row "$fs" "lookup gives the listed spelling" ok 0 "-" "-" "-" "$( [ -e "$d/MEMO.CFG" ] && echo "blind to case" || echo "tells case apart")"
  else
    row "$fs" "lookup gives the listed spelling" FAIL 1 "$(tail -3 "$work/out" | tr '\n' ' ')" "-" "-" "-"
  fi
  rm -rf "$d/tmp"

  # A full disk: the conversion fails with the write-failed message and the
  # source stays as it was.
  rm -f "$d"/*.txt "$d"/memo.* "$d"/Memo.* "$d"/MEMO.*
  "$build/qmsample" cfg "$d/full.cfg" >/dev/null
  cp "$d/full.cfg" "$work/full.cfg"
  dd if=/dev/zero of="$d/filler" bs=1M status=none 2>/dev/null || true
  dd if=/dev/zero of="$d/filler2" bs=4k status=none 2>/dev/null || true
  dd if=/dev/zero of="$d/filler3" bs=512 status=none 2>/dev/null || true
  for i in $(seq 1 64); do { : >"$d/f$i"; } 2>/dev/null || break; done  # the directory's room too
  sync
  st=0
  (cd "$d" && "$build/qmconv" full.cfg >"$work/out" 2>&1) || st=$?
  local said
  said=$(message_of "$work/out")
  cmp -s "$d/full.cfg" "$work/full.cfg" && [ $st -eq 1 ] && [[ $said == ディスクがいっぱいか* ]] && verdict=ok || verdict=FAIL
  row "$fs" "CFG on a full disk" "$verdict" "$st" "$said" "$(cd "$d" && ls -A | grep -v '^filler\|^f[0-9]*$\|lost+found' | tr '\n' ' ')" "$(cmp -s "$d/full.cfg" "$work/full.cfg" && echo unchanged || echo CHANGED)" "-"
}

# ---- an index set stopped between its renames on FAT, then a remount ------
# FAT has no exchange: each member's rename is tried as one first
# (renameat2), and the run is killed at the 2nd such call (the IDX
# replaced, not the USF and GPI) or the 3rd (the IDX and USF replaced, not
# the GPI). The volume is then mounted again, which numbers every inode
# anew, and the next run must finish the set (all three members as an
# uninterrupted conversion gives them) or refuse it with every file kept:
# never leave it mixed.
remount_ref=$work/ref-remount
mkdir -p "$remount_ref/old"
(cd "$remount_ref" && "$build/qmsample" index MEMO 20 >/dev/null && cp MEMO.* old/ && "$build/qmconv" MEMO.IDX >/dev/null) ||
  { echo "test-media: the reference run of the remount rows failed" >&2; exit 1; }
remount_fat() {  # MOUNTPOINT IMAGE: the stick plugged in again
  { fusermount -u "$1" 2>/dev/null || umount "$1"; } && fusefat -o rw+ "$2" "$1" >/dev/null 2>&1
}
state_of() { (cd "$1" && for f in $(ls -A | LC_ALL=C sort); do echo "$f $(md5sum <"$f" | cut -c1-32)"; done); }
fat_remount_rows() {  # MOUNTPOINT IMAGE
  local at=$1 img=$2 d=$1/remount when st verdict before after members n result
  for when in 2 3; do
    rm -rf "$d"
    mkdir -p "$d"
    cp "$remount_ref"/old/MEMO.* "$d"/
    # (its status read in a substitution, so that the shell does not report the kill)
    st=$(cd "$d" && { strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:signal=SIGKILL:when=$when \
      "$build/qmconv" MEMO.IDX >/dev/null 2>&1 && echo 0 || echo $?; })
    if [ $st -ne 137 ] || [ ! -e "$d/QMCV_SET.\$\$\$" ]; then
      row vfat "set killed at renameat2 #$when" FAIL - "the run was not stopped between its renames" "$(listed "$d")" - -
      continue
    fi
    remount_fat "$at" "$img" || { row vfat "set killed at renameat2 #$when" FAIL - "remount failed" - - -; return; }
    before=$(state_of "$d")
    st=0
    (cd "$d" && "$build/qmconv" MEMO.IDX >"$work/out" 2>&1) || st=$?
    after=$(state_of "$d")
    members=""
    for n in MEMO.IDX MEMO.USF MEMO.GPI; do
      if cmp -s "$d/$n" "$remount_ref/$n"; then members+="$n new "
      elif cmp -s "$d/$n" "$remount_ref/old/$n"; then members+="$n old "
      else members+="$n other "; fi
    done
    if [ $st -eq 0 ] && [[ $members != *old* && $members != *other* ]] && ! listed "$d" | grep -q 'QMCV_'; then
      verdict=ok result="whole, as converted on /tmp"
    elif [ $st -eq 1 ] && [ "$before" = "$after" ]; then
      verdict=ok result="refused, every file kept"
    else
      verdict=FAIL result="mixed or changed"
    fi
    row vfat "set killed at renameat2 #$when, remounted" "$verdict" "$st" "$(message_of "$work/out")" "$(listed "$d")" "$members" "$result"
  done
  rm -rf "$d"
}

echo "| fs      | case                               | ok   | exit | message | names listed | bytes | metadata (uid:gid mode) |"
echo "|---|---|---|---|---|---|---|---|"
for fs in ext4 xfs btrfs tmpfs overlay vfat exfat ntfs; do
  at=$work/mnt-$fs
  if ! mount_fs "$fs" "$at" >"$work/why" 2>&1; then
    echo "| $fs | skipped: $(tail -1 "$work/why" | tr -d '|') | | | | | | |"
    skipped+=("$fs ($(tail -1 "$work/why" | tr -d '|'))")
    continue
  fi
  [ "$fs" = vfat ] && fat_remount_rows "$at" "$work/vfat.img"
  run_table "$fs" "$at"
done
# ---- -b killed on FAT, where the backup is a copy ---------------------------
# Each run with -b is killed (strace's injected SIGKILL) at each of the
# calls a clean run makes that touch files, in turn; the volume is then
# mounted again (but for the index set: a journal a stopped set left names
# its files by identities a remount renumbers) and the same run made once
# more. After the kill each source holds its old or its new bytes and its
# NAME~ is absent or whole (the old bytes); after the rerun every source is
# converted and every NAME~ whole, and nothing else is left.
backup_kill_rows() {
  local at=$work/mnt-vfat-kills img cmd names kills whole short bad n i k st left want
  [ "$have_fuse" = yes ] || { echo "| vfat | -b killed: skipped: no /dev/fuse | | | | | | |"; return; }
  img=$(image vfat-kills 64)
  mkfs.vfat "$img" >/dev/null
  mkdir -p "$at"
  fat_mount() { fusefat -o rw+ "$img" "$at" >/dev/null 2>&1 && mounts+=("$at"); }
  fat_unmount() { umount "$at" && unset 'mounts[${#mounts[@]}-1]'; }
  fat_mount || { echo "| vfat | -b killed: skipped: the FUSE mount failed | | | | | | |"; return; }
  local -A inputs=([qmwide]="memo.txt" [qmconv]="memo.cfg" [qmconv-set]="memo.idx Memo.Usf MEMO.gpi")
  for cmd in qmwide qmconv qmconv-set; do
    names=${inputs[$cmd]} bad=""
    local tool=${cmd%-set} arg=${names%% *} extra=""
    [ "$cmd" = qmconv-set ] && extra=memo.GPD  # the set's image file, read only
    fresh() {
      local f
      rm -f "$at"/*
      for f in $names $extra; do cp "$work/kills-old/$f" "$at/$f"; done
    }
    rm -rf "$work/kills-old" && mkdir -p "$work/kills-old"
    make_inputs "$work/kills-old"
    fresh
    (cd "$at" && strace -f -qq -o "$work/trace" "$build/$tool" -b "$arg" >/dev/null 2>&1) || true
    for k in $names; do cmp -s "$at/$k" "$ref/$k" || bad+=" the clean run did not convert $k;"; done
    # The calls that touch files, as name and count.
    # (strace puts a process id before each line only once there are two.)
    mapfile -t calls < <(sed -n -E 's/^([0-9]+ +)?([a-z0-9_]+)\(.*/\2/p' "$work/trace" |
      grep -Ev '^(rt_sig|futex|mmap|munmap|mprotect|brk|madvise|set_robust_list|rseq|exit|clone|set_tid_address|sched_|prlimit64|getrandom|execve|arch_prctl|access)' |
      sort | uniq -c | awk '{print $2 " " $1}')
    kills=0 whole=0 short=0
    for entry in "${calls[@]}"; do
      n=${entry% *}
      for ((i = 1; i <= ${entry#* }; i++)); do
        fresh
        kills=$((kills + 1))
        st=0
        (cd "$at" && strace -f -qq -o /dev/null -e trace="$n" -e inject="$n":signal=KILL:when=$i \
          "$build/$tool" -b "$arg" >/dev/null 2>&1) || st=$?
        [ $st -eq 137 ] || [ $st -eq 0 ] || bad+=" $n#$i: strace or the run ended $st;"
        if [ "$cmd" != qmconv-set ]; then fat_unmount && fat_mount || { bad="the remount failed"; break 2; }; fi
        for k in $names; do
          if ! cmp -s "$at/$k" "$work/kills-old/$k" && ! cmp -s "$at/$k" "$ref/$k"; then bad+=" $n#$i: $k neither old nor new;"; fi
          if [ -e "$at/$k~" ]; then
            if cmp -s "$at/$k~" "$work/kills-old/$k"; then whole=$((whole + 1)); else short=$((short + 1)); bad+=" $n#$i: $k~ not whole;"; fi
          fi
        done
        st=0
        (cd "$at" && "$build/$tool" -b "$arg" >"$work/out" 2>&1) || st=$?
        for k in $names; do
          cmp -s "$at/$k" "$ref/$k" && cmp -s "$at/$k~" "$work/kills-old/$k" ||
            bad+=" $n#$i: the rerun (exit $st: $(message_of "$work/out")) did not finish $k;"
        done
        left=$(listed "$at")
        want=$(for k in $names; do echo "$k"; echo "$k~"; done; [ -z "$extra" ] || echo "$extra")
        want=$(echo "$want" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ *$//')
        [ "$left" = "$want" ] || bad+=" $n#$i: left $left;"
      done
    done
    row vfat "$cmd -b killed at each call$([ "$cmd" = qmconv-set ] || echo ", remounted")" "$([ -z "$bad" ] && echo ok || echo FAIL)" - \
      "$kills kills: $whole left a whole backup, $short a short one; ${bad:-every rerun finished}" "$(listed "$at")" \
      "as converted on /tmp" "-"
  done
}
backup_kill_rows

echo
echo "test-media: $rows rows, $failures failed"
[ ${#skipped[@]} -eq 0 ] || echo "test-media: skipped, as this machine cannot mount them: ${skipped[*]}"
[ "$failures" -eq 0 ]
