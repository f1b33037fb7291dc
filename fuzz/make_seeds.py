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
# Lead bytes of the second range, 0xE0-0xFC: a letter after one (typed in
# lower case, every byte upper-cased on the disk), a backslash after one, a
# dot after one.
put("fuzz_cfg", "name_lead_e0_letter", choices(base=13, case=2 | 7 << 3) + cfg)
put("fuzz_cfg", "name_lead_fc_backslash", choices(base=14 | 0xD0, case=1) + cfg)
put("fuzz_cfg", "name_lead_before_dot", choices(base=15) + cfg)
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
# Four records take the four image modes: the fourth is of mode 3 (full
# width, two pages). Moved by a dot, its image fits no mode.
idx, usf, gpi, gpd = sets[4]
put("fuzz_index_set", "image_mode_3", plain + pack(idx, usf, gpi, gpd))
record3 = 53 + 3 * 1632
image3 = struct.unpack_from("<I", gpi, record3 + 14)[0]
bottom3 = image3 + 13 + 1 + 4 + 6  # after "IMAGE 00003\r\n", 0x1A, 4 bytes, left, top, right
assert struct.unpack_from("<h", gpd, bottom3)[0] == 799
put("fuzz_index_set", "image_mode_3_bottom_off", plain + pack(idx, usf, gpi, gpd[:bottom3] + struct.pack("<h", 798) + gpd[bottom3 + 2:]))
put("fuzz_index_set", "image_mode_3_default_buffer", choices(buf=DEFAULT_BUFFER, stop=70) + pack(idx, usf, gpi, gpd))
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
put("fuzz_index_set", "name_lead_e0_letter", choices(base=13, case=2 | 7 << 3) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "name_lead_fc_backslash", choices(base=14 | 0xD0, case=1, ext=0x78) + pack(idx, usf, gpi, gpd))
put("fuzz_index_set", "name_lead_before_dot", choices(base=15) + pack(idx, usf, gpi, gpd))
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
# Past the widener's 256 KiB read buffer, and repeated past 2 MiB.
large = (sj("漢字とｶﾅとABC xyz 0123\r\n") + b"\x83\x5c~\\ \n") * 9000
put("fuzz_widen", "large_default_buffer", wchoices(blocks=3) + large)
put("fuzz_widen", "repeated_past_writeback", wchoices(blocks=3 | 15 << 4) + seeds["blocks_mixed"])

# Choice bytes (fuzz_command_line.cpp): 0 the tool (bit 0: qmwide), 1 the
# buffer size; then the arguments, each ended by a NUL.
def command_line(tool, *args, buf=0):
    return bytes([1 if tool == "qmwide" else 0, buf]) + b"".join(a + b"\0" for a in args)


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
