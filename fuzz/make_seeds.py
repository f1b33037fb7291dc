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
    for n in (0, 1, 3, 400):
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


CASE_LOWER_ON_DISK = 2 << 3
DEFAULT_BUFFER = 7
JOURNAL_FINISHED, JOURNAL_TORN, JOURNAL_STALE, JOURNAL_FOREIGN, JOURNAL_OTHER_USER = 3 << 4, 4 << 4, 5 << 4, 6 << 4, 7 << 4
POWER_LOST = 0x80
plain = choices()
put("fuzz_cfg", "valid", plain + cfg)
put("fuzz_cfg", "truncated", plain + cfg[:900])
put("fuzz_cfg", "trailing", plain + cfg + b"\x00\xff")
put("fuzz_cfg", "already_v300", plain + V300 + cfg[51:])
put("fuzz_cfg", "ff_in_header", plain + cfg[:10] + b"\xff" + cfg[11:])
put("fuzz_cfg", "lower_case_header", plain + cfg[:51].lower() + cfg[51:])
put("fuzz_cfg", "header_only", plain + V201)
# Names: typed in lower case, on the disk in capitals; a two-byte name;
# one spelled twice; one whose dot comes too late; an extension going on.
put("fuzz_cfg", "name_case_blind", choices(case=1 << 3) + cfg)
put("fuzz_cfg", "name_two_byte", choices(base=4, case=1) + cfg)
put("fuzz_cfg", "name_two_byte_folded_trail", choices(base=4, case=7 << 3) + cfg)
put("fuzz_cfg", "name_twice", choices(ext=0x80, case=1) + cfg)
put("fuzz_cfg", "name_dot_late", choices(base=9 | 0x80) + cfg)
put("fuzz_cfg", "name_extension_goes_on", choices(ext=5 | 5 << 3) + cfg)
put("fuzz_cfg", "name_separator", choices(base=11) + cfg)
put("fuzz_cfg", "default_buffer", choices(buf=DEFAULT_BUFFER) + cfg)
put("fuzz_cfg", "journal_torn", choices(buf=JOURNAL_TORN, torn=20) + cfg)
put("fuzz_cfg", "journal_stale", choices(buf=JOURNAL_STALE) + cfg)
put("fuzz_cfg", "journal_foreign", choices(buf=JOURNAL_FOREIGN) + cfg)
put("fuzz_cfg", "stop_late", choices(stop=60) + cfg)
put("fuzz_cfg", "power_lost_late", choices(stop=60, power=POWER_LOST) + cfg)


def pack(idx, usf, gpi, gpd, missing=()):
    files = [idx, usf, gpi]
    lengths = b"".join(struct.pack("<I", 0xFFFFFFFF if i in missing else len(f)) for i, f in enumerate(files))
    return lengths + b"".join(f for i, f in enumerate(files) if i not in missing) + gpd


for n in (0, 1, 3):
    idx, usf, gpi, gpd = sets[n]
    put("fuzz_index_set", "valid_%d" % n, plain + pack(idx, usf, gpi, gpd))
idx, usf, gpi, gpd = sets[3]
put("fuzz_index_set", "missing_usf", plain + pack(idx, usf, gpi, gpd, missing=(1,)))
put("fuzz_index_set", "truncated_gpi", plain + pack(idx, usf, gpi[:-100], gpd))
put("fuzz_index_set", "missing_gpd", plain + pack(idx, usf, gpi, b""))
put("fuzz_index_set", "negative_counts", plain + pack(idx[:51] + b"\xff\xff" + idx[53:214], usf[:51] + b"\x00\x80",
                                               gpi[:51] + b"\xff\xff", b""))
put("fuzz_index_set", "gpi_already_v300", plain + pack(idx, usf, V300 + gpi[51:], gpd))
# Negative counts with the records still behind them: refused, not emptied.
put("fuzz_index_set", "negative_count_idx_records", plain + pack(idx[:51] + b"\x00\x80" + idx[53:], usf, gpi, gpd))
put("fuzz_index_set", "negative_count_gpi_records", plain + pack(idx, usf, gpi[:51] + b"\xfd\xff" + gpi[53:], gpd))
# Names, journals, stops; a set whose files cross the default buffers.
put("fuzz_index_set", "name_case_blind", choices(case=1 << 3, ext=0x78) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "name_two_byte", choices(base=5, case=1) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "name_two_byte_folded_trail", choices(base=4, case=7 << 3) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "name_twice", choices(ext=0x80 | 1) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "name_goes_on", choices(ext=6) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "journal_torn", choices(buf=JOURNAL_TORN, torn=30) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "journal_stale", choices(buf=JOURNAL_STALE) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "journal_foreign", choices(buf=JOURNAL_FOREIGN) + pack(idx, usf, gpi, gpd))
for at in (40, 60, 80):
    put("fuzz_index_set", "stop_%d" % at, choices(stop=at) + pack(idx, usf, gpi, gpd))
# Stops after the first and the second of the commit's renames, and after
# the last before the directory sync and before the journal goes
# (operations 901, 903, 904 and 905 of the clean run with 16-byte buffers
# when these were written), so that the next run replays the journal.
for at in (900, 902, 903, 904):
    put("fuzz_index_set", "stop_in_commit_%d" % at, choices(stop=at) + pack(idx, usf, gpi, gpd))
    put("fuzz_index_set", "power_lost_in_commit_%d" % at, choices(stop=at, power=POWER_LOST | 0x05) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "journal_finished", choices(buf=JOURNAL_FINISHED) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "journal_other_user", choices(buf=JOURNAL_OTHER_USER) + pack(idx, usf, gpi, gpd))
big = sets[400]
put("fuzz_index_set", "large_idx_default_buffer", choices(buf=DEFAULT_BUFFER, stop=2000) + pack(big[0], usf, gpi, gpd))
# Count and records repeated to 20,400 by the target: past 4 MiB of output.
put("fuzz_index_set", "many_records_past_writeback", choices(buf=0x80, torn=0xFF) + pack(idx, usf, gpi, gpd))
gpi40 = gpi[:51] + struct.pack("<h", 40) + (gpi[53:53 + 1632] * 40)
put("fuzz_index_set", "large_gpi_default_buffer", choices(buf=DEFAULT_BUFFER) + pack(idx, usf, gpi40, gpd))

sj = lambda s: s.encode("cp932")
# Choice bytes (fuzz_widen.cpp): 0 the source's name (drive, directory,
# file), 1 the small buffer, its kernel, the mode and a stale work
# file, 2 the whole-block buffer, the kernel of the fault runs and the
# repeated text, 3-4 the failing operation, 5-6 the stopping one, 7 the
# failing buffer.
def wchoices(name=0, small=0, blocks=0, fail=0, stop=0, alloc=0):
    return bytes([name, small, blocks]) + struct.pack("<HHB", fail, stop, alloc)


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
put("fuzz_widen", "stop_early", wchoices(stop=5) + text)
put("fuzz_widen", "stop_late", wchoices(stop=30) + text)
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
