#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: a few small valid inputs and
a few broken ones each, some large enough to cross the default stream
buffers, and inputs whose choice bytes pick names, buffers and journals.
Usage: make_seeds.py QMSAMPLE OUTDIR"""
import os
import struct
import subprocess
import sys
import tempfile

qmsample, outdir = sys.argv[1], sys.argv[2]
V201 = b"Orvalis Paperwork Desk QUILMERA Version 2.01      \0"
V300 = b"Orvalis Paperwork Desk QUILMERA Version 3.00      \0"


def put(target, name, data):
    os.makedirs(os.path.join(outdir, target), exist_ok=True)
    with open(os.path.join(outdir, target, name), "wb") as f:
        f.write(data)


with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([qmsample, "cfg", os.path.join(tmp, "S.CFG")], check=True)
    cfg = open(os.path.join(tmp, "S.CFG"), "rb").read()
    sets = {}
    for n in (0, 1, 3, 4, 400):
        base = os.path.join(tmp, "I%d" % n)
        subprocess.run([qmsample, "index", base, str(n)], check=True)
        sets[n] = [open(base + ext, "rb").read() for ext in (".IDX", ".USF", ".GPI", ".GPD")]

# Choice bytes (fuzz_cfg.cpp, fuzz_index_set.cpp): 0 the base name (its
# low four bits pick the first piece, the high four a second one), 1 the
# letter case typed and on the disk, 2 the extension and its case, 3 the
# buffer size, the mode and a journal, 4-5 the failing operation, 6-7 the
# stopping one, 8 where a torn journal ends, 9 what a power loss at the
# stop keeps (bit 7: the power is lost; bits 0-5: which unsynced changes of
# directory entries survive; bit 6: unsynced data survives).
def choices(base=0, case=0, ext=0, buf=0, fail=0, stop=0, torn=0, power=0):
    return bytes([base, case, ext, buf]) + struct.pack("<HHBB", fail, stop, torn, power)


# The converter targets' byte of runs (fuzz_conv.h): bit 0 on threads, bit
# 1 backups, bit 2 a dry run beside the real one, bit 3 no hard links,
# bits 4-7 the failed operation's error number (fuzz_check.h's
# FAULT_ERRORS); then, in fuzz_cfg after the ten above, the allocation by
# new that throws (a word, counted as operations are).
THREADS, BACKUP, DRY_RUN, NO_LINKS = 1, 2, 4, 8
ERRORS = ["EIO", "ENOSPC", "EEXIST", "EPERM", "EOPNOTSUPP", "ENOENT", "EINVAL", "ENOSYS", "EMLINK", "EDQUOT",
          "EACCES", "EWOULDBLOCK", "EROFS", "EMFILE", "ENFILE", "EFBIG"]
def errno(name):
    return ERRORS.index(name) << 4


def cfg_choices(runs=0, throw=0, **kw):
    return choices(**kw) + bytes([runs]) + struct.pack("<H", throw)


CASE_LOWER_ON_DISK = 2 << 3
DEFAULT_BUFFER = 7
JOURNAL_FINISHED, JOURNAL_TORN, JOURNAL_STALE, JOURNAL_FOREIGN, JOURNAL_OTHER_USER = 3 << 4, 4 << 4, 5 << 4, 6 << 4, 7 << 4
POWER_LOST = 0x80
plain = cfg_choices()
put("fuzz_cfg", "valid", plain + cfg)
put("fuzz_cfg", "truncated", plain + cfg[:900])
put("fuzz_cfg", "trailing", plain + cfg + b"\x00\xff")
put("fuzz_cfg", "already_v300", plain + V300 + cfg[51:])
put("fuzz_cfg", "ff_in_header", plain + cfg[:10] + b"\xff" + cfg[11:])
put("fuzz_cfg", "lower_case_header", plain + cfg[:51].lower() + cfg[51:])
put("fuzz_cfg", "header_only", plain + V201)
# Names: typed in lower case, on the disk in capitals; a two-byte name;
# one spelled twice; one whose dot comes too late; an extension going on.
put("fuzz_cfg", "name_case_blind", cfg_choices(case=1 << 3) + cfg)
put("fuzz_cfg", "name_two_byte", cfg_choices(base=4, case=1) + cfg)
put("fuzz_cfg", "name_two_byte_folded_trail", cfg_choices(base=4, case=7 << 3) + cfg)
put("fuzz_cfg", "name_twice", cfg_choices(ext=0x80, case=1) + cfg)
put("fuzz_cfg", "name_dot_late", cfg_choices(base=9 | 0x80) + cfg)
put("fuzz_cfg", "name_extension_goes_on", cfg_choices(ext=5 | 5 << 3) + cfg)
put("fuzz_cfg", "name_separator", cfg_choices(base=11) + cfg)
# Lead bytes of the second range, 0xE0-0xFC: a letter after one (typed in
# lower case, every byte upper-cased on the disk), a backslash after one, a
# dot after one.
put("fuzz_cfg", "name_lead_e0_letter", cfg_choices(base=13, case=2 | 7 << 3) + cfg)
put("fuzz_cfg", "name_lead_fc_backslash", cfg_choices(base=14 | 0xD0, case=1) + cfg)
put("fuzz_cfg", "name_lead_before_dot", cfg_choices(base=15) + cfg)
put("fuzz_cfg", "default_buffer", cfg_choices(buf=DEFAULT_BUFFER) + cfg)
put("fuzz_cfg", "journal_torn", cfg_choices(buf=JOURNAL_TORN, torn=20) + cfg)
put("fuzz_cfg", "journal_stale", cfg_choices(buf=JOURNAL_STALE) + cfg)
put("fuzz_cfg", "journal_foreign", cfg_choices(buf=JOURNAL_FOREIGN) + cfg)
put("fuzz_cfg", "stop_late", cfg_choices(stop=60) + cfg)
put("fuzz_cfg", "power_lost_late", cfg_choices(stop=60, power=POWER_LOST) + cfg)
# Runs on threads, with backups (by link, and by copy on a disk without
# links), beside a dry run; failures with other error numbers than EIO; an
# allocation that throws.
put("fuzz_cfg", "threads", cfg_choices(runs=THREADS, fail=30) + cfg)
put("fuzz_cfg", "backup", cfg_choices(runs=BACKUP, stop=40) + cfg)
put("fuzz_cfg", "backup_copied", cfg_choices(runs=BACKUP | NO_LINKS, fail=40) + cfg)
put("fuzz_cfg", "dry_run", cfg_choices(runs=DRY_RUN, fail=20) + cfg)
put("fuzz_cfg", "dry_run_read_only", cfg_choices(runs=DRY_RUN, buf=0x08) + cfg)
put("fuzz_cfg", "dry_run_backup_threads", cfg_choices(runs=DRY_RUN | BACKUP | THREADS) + cfg)
for e, at in (("ENOSPC", 20), ("EEXIST", 5), ("ENOENT", 3), ("EPERM", 12)):
    put("fuzz_cfg", "fail_%s" % e.lower(), cfg_choices(runs=errno(e), fail=at) + cfg)
put("fuzz_cfg", "new_throws", cfg_choices(throw=20) + cfg)
put("fuzz_cfg", "new_throws_threads", cfg_choices(runs=THREADS, throw=0x8000 + 3) + cfg)


def pack(idx, usf, gpi, gpd, missing=()):
    files = [idx, usf, gpi]
    lengths = b"".join(struct.pack("<I", 0xFFFFFFFF if i in missing else len(f)) for i, f in enumerate(files))
    return lengths + b"".join(f for i, f in enumerate(files) if i not in missing) + gpd


# Choice bytes (fuzz_index_set.cpp): the ten above, then 10 the run after
# the stop (bits 0-1: clean, an operation fails, it stops too), the
# exchange (bit 2: the file system has none; bit 3: that changes after the
# first run on a disk), another user's file under a work name (bit 4), and
# a journal in place of byte 3's (bits 5-7: 1 arbitrary bytes, the rest of
# the input after the three members; 2 a commit cut short; 3 the same with
# identities recorded wrong; 4 and 5 those two in the earlier form); 11-12
# the operation at which the run after the stop fails or stops; 13 what a
# power loss there keeps; 14 the members' states in a commit cut short (two
# bits each, IDX first: pending, exchanged, renamed, lost) and the work name
# another user's file takes (bits 6-7); 15 the identities recorded wrong
# (bit 2i: member i's work file, bit 2i+1: its old file) and in which field
# (bits 6-7: inode, size, modification time, birth time). An operation with
# bit 15 set counts back from the last of the clean run (FROM_END + 0).
# Then 16 the byte of runs (as in fuzz_cfg), 17 zero blocks in the GPD
# that the disk reports as holes (bit 7; bits 0-2 one block more than
# their number; bits 3-6 where, in sixteenths of the GPD, 0 its end), 18-19
# the allocation by new that throws.
def set_choices(base=0, case=0, ext=0, buf=0, fail=0, stop=0, torn=0, power=0, after=0, replay=0, replay_power=0,
                states=0, wrong=0, runs=0, holes=0, throw=0):
    return choices(base, case, ext, buf, fail, stop, torn, power) + bytes([after]) + \
        struct.pack("<HBBBBBH", replay, replay_power, states, wrong, runs, holes, throw)


HOLES = 0x80


FROM_END = 0x8000
AFTER_FAILED, AFTER_STOPPED = 1, 2
NO_EXCHANGE, EXCHANGE_CHANGES, OTHER_USERS_WORK = 1 << 2, 1 << 3, 1 << 4
ARBITRARY, INTERRUPTED, WRONG_IDENTITIES, EARLIER_FORM, EARLIER_WRONG = 1 << 5, 2 << 5, 3 << 5, 4 << 5, 5 << 5
PENDING, EXCHANGED, RENAMED, LOST = 0, 1, 2, 3
def states(idx, usf, gpi, other_user_at=0):
    return idx | usf << 2 | gpi << 4 | other_user_at << 6


WRONG_INO, WRONG_SIZE, WRONG_MTIME, WRONG_BIRTH = 0, 1 << 6, 2 << 6, 3 << 6
splain = set_choices()
for n in (0, 1, 3):
    idx, usf, gpi, gpd = sets[n]
    put("fuzz_index_set", "valid_%d" % n, splain + pack(idx, usf, gpi, gpd))
# Four records take the four image modes: the fourth is of mode 3 (full
# width, two pages). Moved by a dot, its image fits no mode.
idx, usf, gpi, gpd = sets[4]
put("fuzz_index_set", "image_mode_3", splain + pack(idx, usf, gpi, gpd))
record3 = 53 + 3 * 1632
image3 = struct.unpack_from("<I", gpi, record3 + 14)[0]
bottom3 = image3 + 13 + 1 + 4 + 6  # after "IMAGE 00003\r\n", 0x1A, 4 bytes, left, top, right
assert struct.unpack_from("<h", gpd, bottom3)[0] == 799
put("fuzz_index_set", "image_mode_3_bottom_off", splain + pack(idx, usf, gpi, gpd[:bottom3] + struct.pack("<h", 798) + gpd[bottom3 + 2:]))
idx, usf, gpi, gpd = sets[3]
whole = pack(idx, usf, gpi, gpd)
put("fuzz_index_set", "missing_usf", splain + pack(idx, usf, gpi, gpd, missing=(1,)))
put("fuzz_index_set", "truncated_gpi", splain + pack(idx, usf, gpi[:-100], gpd))
put("fuzz_index_set", "missing_gpd", splain + pack(idx, usf, gpi, b""))
put("fuzz_index_set", "negative_counts", splain + pack(idx[:51] + b"\xff\xff" + idx[53:214], usf[:51] + b"\x00\x80",
                                                gpi[:51] + b"\xff\xff", b""))
put("fuzz_index_set", "gpi_already_v300", splain + pack(idx, usf, V300 + gpi[51:], gpd))
# Negative counts with the records still behind them: refused, not emptied.
put("fuzz_index_set", "negative_count_idx_records", splain + pack(idx[:51] + b"\x00\x80" + idx[53:], usf, gpi, gpd))
put("fuzz_index_set", "negative_count_gpi_records", splain + pack(idx, usf, gpi[:51] + b"\xfd\xff" + gpi[53:], gpd))
# Names, journals, stops; a set whose files cross the default buffers.
put("fuzz_index_set", "name_case_blind", set_choices(case=1 << 3, ext=0x78) + whole)
put("fuzz_index_set", "name_two_byte", set_choices(base=5, case=1) + whole)
put("fuzz_index_set", "name_two_byte_folded_trail", set_choices(base=4, case=7 << 3) + whole)
put("fuzz_index_set", "name_twice", set_choices(ext=0x80 | 1) + whole)
put("fuzz_index_set", "name_goes_on", set_choices(ext=6) + whole)
put("fuzz_index_set", "journal_torn", set_choices(buf=JOURNAL_TORN, torn=30) + whole)
put("fuzz_index_set", "journal_torn_empty", set_choices(buf=JOURNAL_TORN, torn=0) + whole)
put("fuzz_index_set", "journal_torn_in_last_entry", set_choices(buf=JOURNAL_TORN, torn=0xF0) + whole)
put("fuzz_index_set", "journal_stale", set_choices(buf=JOURNAL_STALE) + whole)
put("fuzz_index_set", "journal_foreign", set_choices(buf=JOURNAL_FOREIGN) + whole)
put("fuzz_index_set", "name_lead_e0_letter", set_choices(base=13, case=2 | 7 << 3) + whole)
put("fuzz_index_set", "name_lead_fc_backslash", set_choices(base=14 | 0xD0, case=1, ext=0x78) + whole)
put("fuzz_index_set", "name_lead_before_dot", set_choices(base=15) + whole)
for at in (40, 60, 80):
    put("fuzz_index_set", "stop_%d" % at, set_choices(stop=at) + whole)
# Operations at the end of the clean run of this set with 16-byte buffers
# (counted back from its last, the unlock, when these were written): the
# journal made (stat of its name 21, create 20, write 19, sync 18, stat 17,
# close 16, directory sync 15), then for each member a stat and the exchange
# (14 and 13, 11 and 10, 8 and 7) and the stat of what it swapped out, the
# directory sync (5), the removes of the three old files and the journal
# (4 to 1). Without the exchange each member is a stat, the exchange refused
# and a rename (11 to 9, 8 to 6, 5 to 3), then the sync (2) and the remove
# of the journal (1).
for what, back in (("create", 20), ("write", 19), ("sync", 18), ("close", 16), ("sync_dir", 15)):
    put("fuzz_index_set", "journal_%s_failed" % what, set_choices(fail=FROM_END + back) + whole)
for what, back in (("old_file", 4), ("journal", 1)):
    put("fuzz_index_set", "remove_%s_failed" % what, set_choices(fail=FROM_END + back) + whole)
put("fuzz_index_set", "exchange_failed_usf", set_choices(fail=FROM_END + 10) + whole)
# The same word picks the buffer that fails: the journal's is the last.
put("fuzz_index_set", "journal_no_memory", set_choices(fail=FROM_END) + whole)
put("fuzz_index_set", "commit_sync_dir_failed", set_choices(fail=FROM_END + 5) + whole)
# Stopped right after each member's exchange, before the directory sync and
# between the removes; the power lost there too, keeping the first and the
# third of the unsynced changes, or none.
for member, back in (("idx", 12), ("usf", 9), ("gpi", 6)):
    put("fuzz_index_set", "stop_after_exchange_%s" % member, set_choices(stop=FROM_END + back) + whole)
    put("fuzz_index_set", "power_lost_after_exchange_%s" % member,
        set_choices(stop=FROM_END + back, power=POWER_LOST | 0x05) + whole)
    put("fuzz_index_set", "power_lost_after_exchange_%s_none_kept" % member,
        set_choices(stop=FROM_END + back, power=POWER_LOST) + whole)
for what, back in (("before_sync_dir", 5), ("between_removes", 3), ("before_journal_remove", 1)):
    put("fuzz_index_set", "stop_%s" % what, set_choices(stop=FROM_END + back) + whole)
    put("fuzz_index_set", "power_lost_%s" % what, set_choices(stop=FROM_END + back, power=POWER_LOST | 0x05) + whole)
# The run after a stop that fell after the first exchange (kept by the
# power loss) replays the journal: the stats of the journal and of the
# members, the exchanges of the other two (15 and 12 back from its last),
# its directory sync (10), the removes (9 to 6); it stops or fails there.
after_idx = dict(stop=FROM_END + 12, power=POWER_LOST | 0x01)
for what, back in (("after_exchange", 14), ("after_exchanges", 11), ("before_removes", 9)):
    put("fuzz_index_set", "replay_stopped_%s" % what,
        set_choices(after=AFTER_STOPPED, replay=FROM_END + back, **after_idx) + whole)
    put("fuzz_index_set", "replay_power_lost_%s" % what,
        set_choices(after=AFTER_STOPPED, replay=FROM_END + back, replay_power=POWER_LOST | 0x01, **after_idx) + whole)
for what, back in (("exchange", 15), ("sync_dir", 10), ("remove", 9), ("journal_read", 28)):
    put("fuzz_index_set", "replay_%s_failed" % what,
        set_choices(after=AFTER_FAILED, replay=FROM_END + back, **after_idx) + whole)
put("fuzz_index_set", "journal_finished", set_choices(buf=JOURNAL_FINISHED) + whole)
put("fuzz_index_set", "journal_other_user", set_choices(buf=JOURNAL_OTHER_USER) + whole)
# A file system without the exchange: stopped after each rename; one whose
# disk moves to a system without it after a stop that fell after the first
# exchange.
put("fuzz_index_set", "exchange_unsupported", set_choices(after=NO_EXCHANGE) + whole)
for member, back in (("idx", 8), ("usf", 5), ("gpi", 2)):
    put("fuzz_index_set", "exchange_unsupported_stop_after_rename_%s" % member,
        set_choices(after=NO_EXCHANGE, stop=FROM_END + back, power=POWER_LOST | 0x01) + whole)
put("fuzz_index_set", "exchange_gone_after_stop",
    set_choices(after=EXCHANGE_CHANGES | AFTER_STOPPED, replay=FROM_END + 11, **after_idx) + whole)
put("fuzz_index_set", "exchange_comes_after_stop",
    set_choices(after=NO_EXCHANGE | EXCHANGE_CHANGES, stop=FROM_END + 8, power=POWER_LOST | 0x01) + whole)
# Commits cut short, the members in states of their own: finished by the
# next run (pending, exchanged, renamed), dropped (pending and lost), kept
# (a member replaced beside a lost one); read-only members to replace;
# identities recorded wrong (the IDX's work file's inode, the USF's old
# file's modification time, every birth time); the earlier form.
for name, st, extra in (("finish", states(PENDING, EXCHANGED, RENAMED), {}),
                        ("all_pending", states(PENDING, PENDING, PENDING), {}),
                        ("all_exchanged", states(EXCHANGED, EXCHANGED, EXCHANGED), {}),
                        ("stale", states(PENDING, LOST, PENDING), {}),
                        ("kept", states(EXCHANGED, LOST, PENDING), {}),
                        ("read_only", states(PENDING, RENAMED, PENDING), dict(buf=0x08))):
    put("fuzz_index_set", "interrupted_%s" % name, set_choices(after=INTERRUPTED, states=st, **extra) + whole)
for name, st, wrong in (("work_ino", states(PENDING, EXCHANGED, RENAMED), WRONG_INO | 0x01),
                        ("old_mtime", states(PENDING, EXCHANGED, RENAMED), WRONG_MTIME | 0x08),
                        ("exchanged_old_size", states(EXCHANGED, EXCHANGED, PENDING), WRONG_SIZE | 0x02),
                        ("births", states(PENDING, EXCHANGED, RENAMED), WRONG_BIRTH | 0x3F)):
    put("fuzz_index_set", "interrupted_wrong_%s" % name,
        set_choices(after=WRONG_IDENTITIES, states=st, wrong=wrong) + whole)
# The remove of a stale journal's work file fails: operation 13, after the
# lock, the journal's stat, open, two reads and close, and two stats for
# each member.
put("fuzz_index_set", "interrupted_stale_remove_failed",
    set_choices(after=INTERRUPTED, states=states(PENDING, LOST, PENDING), fail=13) + whole)
put("fuzz_index_set", "interrupted_earlier_form",
    set_choices(after=EARLIER_FORM, states=states(PENDING, EXCHANGED, RENAMED)) + whole)
put("fuzz_index_set", "interrupted_earlier_form_wrong",
    set_choices(after=EARLIER_WRONG, states=states(PENDING, PENDING, EXCHANGED), wrong=WRONG_INO | 0x10) + whole)
put("fuzz_index_set", "interrupted_stopped_in_replay",
    set_choices(after=INTERRUPTED | AFTER_STOPPED, states=states(PENDING, EXCHANGED, PENDING), stop=FROM_END + 5,
                replay=FROM_END + 3, replay_power=POWER_LOST | 0x02) + whole)
# Another user's file under a work name: refused, never removed; beside a
# commit cut short whose work file it takes.
put("fuzz_index_set", "other_users_work_file", set_choices(after=OTHER_USERS_WORK, states=states(0, 0, 0, 1)) + whole)
put("fuzz_index_set", "other_users_work_file_in_commit",
    set_choices(after=OTHER_USERS_WORK | INTERRUPTED, states=states(PENDING, EXCHANGED, PENDING, 2)) + whole)


# Journals of arbitrary bytes in the input, for the set of no records
# memo.IDX, memo.USF, memo.GPI, which needs no GPD: the disk in memory numbers the members' inodes in the order of
# their names (GPI 1, IDX 2, USF 3; the journal takes the GPD's place) and
# ticks their modification times by 1000 ns. One that shows the set finished (each member the work
# file it records), one under which nothing was replaced (each member its
# old file, the work files gone), one with a member changed; the earlier
# form; and broken ones.
def journal(magic, entries, end=b"END\n"):
    body = b"".join(w + b"\0" + t + b"\0" + b" ".join(b"%d" % n for n in numbers[:-1]) + b" %d\n" % numbers[-1]
                    for w, t, numbers in entries)
    return magic + body + end


idx0, usf0, gpi0 = sets[0][:3]
works = [b"QMCV_IDX.$$$", b"QMCV_USF.$$$", b"QMCV_GPI.$$$"]
targets = [b"memo.IDX", b"memo.USF", b"memo.GPI"]
inos, sizes = [2, 3, 1], [len(idx0), len(usf0), len(gpi0)]
mtimes = [2000, 3000, 1000]
finished = [(w, t, (ino, size, 0, 900 + ino, size, 0, 0)) for w, t, ino, size in zip(works, targets, inos, sizes)]
nothing_replaced = [(w, t, (900 + ino, size, 0, ino, size, mtime, 0))
                    for w, t, ino, size, mtime in zip(works, targets, inos, sizes, mtimes)]
changed = nothing_replaced[:1] + finished[1:2] + [(works[2], targets[2], (901, 1, 0, 902, 1, 0, 0))]
earlier = [(w, t, (1, 900 + ino, size, 1, ino, size, mtime))
           for w, t, ino, size, mtime in zip(works, targets, inos, sizes, mtimes)]
V3, V2 = b"QMCV SET 3\n", b"QMCV SET 2\n"
for name, data in (("finished", journal(V3, finished)), ("nothing_replaced", journal(V3, nothing_replaced)),
                   ("changed", journal(V3, changed)), ("earlier_form", journal(V2, earlier)),
                   ("earlier_form_finished", journal(V2, [(w, t, (1, ino, size, 1, 900, 0, 0))
                                                          for w, t, ino, size in zip(works, targets, inos, sizes)])),
                   ("no_end", journal(V3, finished, end=b"")), ("two_entries", journal(V3, finished[:2])),
                   ("other_set", journal(V3, [(w, b"OTHER" + t[4:], n) for w, t, n in finished])),
                   ("number_overflow", journal(V3, [(works[0], targets[0], (18446744073709551616, 1, 0, 1, 1, 1, 0))])),
                   ("name_with_slash", journal(V3, [(works[0], b"a/memo.IDX", (3, 1, 0, 1, 1, 1, 0))])),
                   ("not_a_work_name", journal(V3, [(b"QMCV_CFG.$$$", targets[0], (3, 1, 0, 1, 1, 1, 0))])),
                   ("other_order", journal(V3, [finished[1], finished[0], finished[2]])),
                   ("empty", b""), ("magic_only", V3), ("garbage", bytes(range(256)))):
    put("fuzz_index_set", "journal_bytes_%s" % name, set_choices(after=ARBITRARY) + pack(idx0, usf0, gpi0, data))
big = sets[400]
put("fuzz_index_set", "large_idx_default_buffer",
    set_choices(buf=DEFAULT_BUFFER, stop=2000) + pack(big[0], usf, gpi, gpd))
# Count and records repeated to 20,400 by the target: past 4 MiB of output.
put("fuzz_index_set", "many_records_past_writeback", set_choices(buf=0x80, torn=0xFF) + whole)
# Runs on threads (a failure in the commit, a stop); backups by link and
# by copy; dry runs, of a plain set and of a commit cut short; failures
# with other error numbers; zero blocks in the GPD read as holes, in its
# middle and up to its end; allocations that throw.
put("fuzz_index_set", "threads", set_choices(runs=THREADS, fail=FROM_END + 10, stop=FROM_END + 12) + whole)
put("fuzz_index_set", "threads_default_buffer", set_choices(runs=THREADS, buf=DEFAULT_BUFFER, fail=40) + whole)
put("fuzz_index_set", "backup", set_choices(runs=BACKUP, stop=FROM_END + 12) + whole)
put("fuzz_index_set", "backup_copied", set_choices(runs=BACKUP | NO_LINKS, fail=FROM_END + 30) + whole)
put("fuzz_index_set", "dry_run", set_choices(runs=DRY_RUN, fail=FROM_END + 5) + whole)
put("fuzz_index_set", "dry_run_interrupted", set_choices(runs=DRY_RUN, after=INTERRUPTED,
                                                         states=states(PENDING, EXCHANGED, RENAMED)) + whole)
put("fuzz_index_set", "dry_run_stale", set_choices(runs=DRY_RUN, after=INTERRUPTED,
                                                   states=states(PENDING, LOST, PENDING)) + whole)
put("fuzz_index_set", "dry_run_other_users_work_file",
    set_choices(runs=DRY_RUN, after=OTHER_USERS_WORK, states=states(0, 0, 0, 1)) + whole)
for e, back in (("ENOSPC", 19), ("EEXIST", 20), ("ENOENT", 21), ("EINVAL", 13), ("EWOULDBLOCK", 0)):
    put("fuzz_index_set", "fail_%s" % e.lower(), set_choices(runs=errno(e), fail=FROM_END + back) + whole)
put("fuzz_index_set", "holes_in_gpd", set_choices(holes=HOLES | 3 | 8 << 3) + whole)
put("fuzz_index_set", "holes_to_gpd_end", set_choices(holes=HOLES | 2, buf=DEFAULT_BUFFER) + whole)
put("fuzz_index_set", "holes_threads", set_choices(holes=HOLES | 7 | 4 << 3, runs=THREADS, buf=DEFAULT_BUFFER) + whole)
put("fuzz_index_set", "new_throws", set_choices(throw=40) + whole)
put("fuzz_index_set", "new_throws_in_commit", set_choices(throw=0x8000 + 10) + whole)
put("fuzz_index_set", "new_throws_threads", set_choices(runs=THREADS, throw=25) + whole)
gpi40 = gpi[:51] + struct.pack("<h", 40) + (gpi[53:53 + 1632] * 40)
put("fuzz_index_set", "large_gpi_default_buffer", set_choices(buf=DEFAULT_BUFFER) + pack(idx, usf, gpi40, gpd))

sj = lambda s: s.encode("cp932")
# Choice bytes (fuzz_widen.cpp): 0 the source's name (drive, directory,
# file), 1 the small buffer, its kernel, the mode and a stale work
# file, 2 the whole-block buffer, the kernel of the fault runs and the
# repeated text, 3-4 the failing operation, 5-6 the stopping one, 7 the
# failing buffer, 8 the byte of runs (as in fuzz_cfg), 9 a run to standard
# output (bit 0; bit 1 from standard input; bit 2 its output failing, at
# the streams' call of bits 3-7), 10-11 the allocation by new that throws.
TO_OUTPUT, FROM_INPUT, OUTPUT_FAILS = 1, 2, 4
def wchoices(name=0, small=0, blocks=0, fail=0, stop=0, alloc=0, runs=0, out=0, throw=0):
    return bytes([name, small, blocks]) + struct.pack("<HHBBBH", fail, stop, alloc, runs, out, throw)


wplain = wchoices()
seeds = {}
seeds["ascii_crlf"] = (b"ABC abc 123\r\nxyz~\\\"'`\r\n")
seeds["kana_marks"] = (sj("ｶﾞｷﾞｸﾟ｡｢｣､･ｰﾞﾟ\n"))
seeds["kanji_mixed"] = sj("漢字とｶﾅとABC\r\nソース表示\n") + b"\r\r\n"
seeds["ctrl_z_middle"] = b"before\x1aafter"
seeds["lead_at_end"] = b"AB\x83"
seeds["lead_before_crlf"] = b"A\x83\r\nB"
seeds["tab_refused"] = b"A\tB"
seeds["empty"] = b""
# Texts of many 64-byte blocks, for the kernels: one that widens, one
# whose refused byte (a tab) stands deep inside.
blocks = (sj("漢字とｶﾅとABC xyz 0123\r\n") + b"\x83\x5c~\\ \n") * 60
seeds["blocks_mixed"] = blocks
seeds["blocks_refused_late"] = blocks[:1200] + b"\t" + blocks[1200:]
for name, text in seeds.items():
    put("fuzz_widen", name, wplain + text)
# Names: a directory, a backslash as separator, a two-byte name whose
# second byte is a backslash, a drive letter, the work file's own name.
text = seeds["kanji_mixed"]
for name, code in (("name_dir", 2 << 2), ("name_backslash_dir", 3 << 2), ("name_two_byte_dir", 4 << 2),
                   ("name_two_byte_backslash", 2 << 5 | 5 << 2), ("name_drive", 2 | 2 << 2),
                   ("name_work_file", 5 << 5), ("name_trail_backslash", 7 << 5 | 3 << 2)):
    put("fuzz_widen", name, wchoices(name=code, small=0x40) + text)
# With bit 7 of choice byte 1, the second eight directories and names: lead
# bytes of both ranges before a slash, a space, 0x7F (no second bytes: each
# stands on its own) or a backslash (a second byte), and at a name's end.
MORE = 0x80
for name, code in (("name_lead_before_slash", 1 << 2), ("name_e0_before_slash", 2 << 2 | 1 << 5),
                   ("name_fc_backslash_dir", 3 << 2 | 2 << 5), ("name_lead_space_backslash", 4 << 2 | 3 << 5),
                   ("name_lead_pair_dir", 5 << 2 | 4 << 5), ("name_lead_end_of_dir", 6 << 2 | 5 << 5),
                   ("name_lead_7f_backslash", 7 << 2 | 6 << 5), ("name_e0_space_backslash", 7 << 5),
                   ("name_lead_e0_letter", 1 << 5 | 2)):
    put("fuzz_widen", name, wchoices(name=code, small=MORE | 0x40) + text)
put("fuzz_widen", "name_lead_before_slash_stop", wchoices(name=1 << 2 | 3 << 5, small=MORE, stop=12) + text)
put("fuzz_widen", "stop_early", wchoices(stop=5) + text)
put("fuzz_widen", "stop_late", wchoices(stop=30) + text)
# Texts in other encodings: UTF-8 (refused), with a byte-order mark, with a
# tab; UTF-16 (0x00 and 0xFF have no full-width form); Shift_JIS that is
# UTF-8-like at first.
for name, t in (("utf8_japanese", "日本語のテキスト\r\n".encode("utf-8")),
                ("utf8_bom", b"\xef\xbb\xbfABC\r\n"),
                ("utf8_tab", "A\tあ\r\n".encode("utf-8")),
                ("utf16_le", "\ufeffテキスト\r\n".encode("utf-16-le")),
                ("sjis_utf8_like_start", sj("譌ｱ") + sj("漢字\r\n"))):
    put("fuzz_widen", name, wplain + t)
# Runs on threads, with a backup (by link, by copy), beside a dry run; to
# standard output from the file and from standard input, its output
# failing; failures with other error numbers; allocations that throw.
for name, kw in (("threads", dict(runs=THREADS, fail=20)), ("backup", dict(runs=BACKUP, stop=25)),
                 ("backup_copied", dict(runs=BACKUP | NO_LINKS, fail=30)), ("dry_run", dict(runs=DRY_RUN, fail=10)),
                 ("to_output", dict(out=TO_OUTPUT)), ("to_output_from_input", dict(out=TO_OUTPUT | FROM_INPUT)),
                 ("to_output_dry_run", dict(out=TO_OUTPUT, runs=DRY_RUN)),
                 ("to_output_fails", dict(out=TO_OUTPUT | OUTPUT_FAILS | 3 << 3, runs=errno("ENOSPC"))),
                 ("fail_enospc", dict(runs=errno("ENOSPC"), fail=15)), ("fail_eexist", dict(runs=errno("EEXIST"), fail=8)),
                 ("new_throws", dict(throw=10)), ("new_throws_threads", dict(runs=THREADS, throw=0x8000 + 4))):
    put("fuzz_widen", name, wchoices(small=0x40, **kw) + seeds["blocks_mixed"])
put("fuzz_widen", "to_output_refused", wchoices(out=TO_OUTPUT) + seeds["blocks_refused_late"])
# Past the widener's 256 KiB read buffer, and repeated past 2 MiB.
large = (sj("漢字とｶﾅとABC xyz 0123\r\n") + b"\x83\x5c~\\ \n") * 9000
put("fuzz_widen", "large_default_buffer", wchoices(blocks=3) + large)
put("fuzz_widen", "repeated_past_writeback", wchoices(blocks=3 | 15 << 4) + seeds["blocks_mixed"])

# fuzz_resolve: 16 choice bytes. Byte 0: entry count (bits 0-2) and with
# byte 1 the name looked up; byte 1: which entries are directories; then
# two bytes per entry; the last byte spells the name looked up.
def rchoices(count, dirs, entries, wanted_base, wanted_spell):
    b = bytearray(16)
    b[0] = (count & 7) | (wanted_base & 0x1F) << 3
    b[1] = (dirs & 0x1F) | (wanted_base >> 5) << 5
    for i, (base, spelling) in enumerate(entries):
        b[2 + 2 * i], b[3 + 2 * i] = base, spelling
    b[15] = wanted_spell
    return bytes(b)


put("fuzz_resolve", "exact", rchoices(1, 0, [(0, 0)], 0, 0))
put("fuzz_resolve", "other_case", rchoices(1, 0, [(0, 2)], 0, 1))
put("fuzz_resolve", "two_other_cases", rchoices(3, 0, [(0, 2), (0, 3), (0, 1)], 0, 0))
put("fuzz_resolve", "exact_beside_other_cases", rchoices(3, 0, [(0, 1), (0, 2), (0, 0)], 0, 1))
put("fuzz_resolve", "two_byte_second_byte_a_letter", rchoices(2, 0, [(4, 0), (5, 0)], 4, 7))
put("fuzz_resolve", "a_directory", rchoices(1, 1, [(1, 0o10)], 1, 1 | 0o10))
put("fuzz_resolve", "not_found", rchoices(2, 0, [(2, 0), (3, 0)], 9, 0))
# Choice bytes (fuzz_command_line.cpp): 0 the tool (bit 0: qmwide), the
# run on threads (bit 1), a disk without hard links (bit 2), standard input
# and output in memory (bit 3); 1 the buffer size; then the arguments, each
# ended by a NUL.
CL_THREADS, CL_NO_LINKS, CL_STREAMS = 2, 4, 8
def command_line(tool, *args, buf=0, runs=0):
    return bytes([(1 if tool == "qmwide" else 0) | runs, buf]) + b"".join(a + b"\0" for a in args)


for tool, name, args in (
        ("qmconv", "conv_cfg", [b"memo.cfg"]),
        ("qmconv", "conv_cfg_upper", [b"MEMO.CFG"]),
        ("qmconv", "conv_index", [b"memo.idx"]),
        ("qmconv", "conv_already_v300", [b"new.cfg"]),
        ("qmconv", "conv_dashes_then_dashed_name", [b"--", b"--x.cfg"]),
        ("qmconv", "conv_dashed_name", [b"--x.cfg"]),
        ("qmconv", "conv_two_byte_name", [b"\x83\x65.CFG"]),
        ("qmconv", "conv_directory", [b"doc/memo.cfg"]),
        ("qmconv", "conv_two_names", [b"memo.cfg", b"memo.idx"]),
        ("qmconv", "conv_none", []),
        ("qmconv", "conv_empty_name", [b""]),
        ("qmconv", "conv_help", [b"--help"]),
        ("qmconv", "conv_version", [b"--version"]),
        ("qmconv", "conv_help_and_name", [b"--help", b"memo.cfg"]),
        ("qmconv", "conv_short_options", [b"-n", b"-b", b"memo.cfg"]),
        ("qmconv", "conv_long_options", [b"--dry-run", b"--backup", b"memo.idx"]),
        ("qmconv", "conv_unknown_option", [b"-h"]),
        ("qmconv", "conv_dashes_only", [b"--"]),
        ("qmwide", "wide_text", [b"memo.txt"]),
        ("qmwide", "wide_utf8", [b"utf8.txt"]),
        ("qmwide", "wide_directory", [b"doc/memo.txt"]),
        ("qmwide", "wide_cfg", [b"memo.cfg"]),
        ("qmwide", "wide_dash", [b"-"]),
        ("qmwide", "wide_dashes_then_help", [b"--", b"--help"]),
        ("qmwide", "wide_dashes_then_c", [b"--", b"-c"]),
        ("qmwide", "wide_stdout", [b"-c", b"memo.txt"]),
        ("qmwide", "wide_stdout_long", [b"--stdout", b"memo.txt"]),
        ("qmwide", "wide_stdout_stdin", [b"-c", b"-"]),
        ("qmwide", "wide_stdout_alone", [b"-c"]),
        ("qmwide", "wide_dry_run_backup", [b"-n", b"-b", b"memo.txt"]),
        ("qmwide", "wide_bundled_options", [b"-nb", b"utf8.txt"]),
        ("qmwide", "wide_help", [b"--help"]),
        ("qmwide", "wide_version", [b"--version"]),
        ("qmwide", "wide_unknown_option", [b"-h"]),
        ("qmwide", "wide_two_names", [b"memo.txt", b"memo.txt"]),
        ("qmwide", "wide_none", []),
        ("qmwide", "wide_name_after_option_end", [b"memo.txt", b"--"])):
    put("fuzz_command_line", name, command_line(tool, *args))
put("fuzz_command_line", "wide_text_small_buffer", command_line("qmwide", b"memo.txt", buf=1))
put("fuzz_command_line", "conv_index_small_buffer", command_line("qmconv", b"MEMO.IDX", buf=1))
put("fuzz_command_line", "wide_stdout_streams", command_line("qmwide", b"-c", b"memo.txt", runs=CL_STREAMS | CL_THREADS))
put("fuzz_command_line", "wide_stdin_streams", command_line("qmwide", b"-c", runs=CL_STREAMS))
put("fuzz_command_line", "wide_backup_no_links", command_line("qmwide", b"-b", b"memo.txt", runs=CL_NO_LINKS))
put("fuzz_command_line", "conv_backup_no_links_threads",
    command_line("qmconv", b"-b", b"memo.idx", runs=CL_NO_LINKS | CL_THREADS))
