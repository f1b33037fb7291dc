#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: a few small valid inputs and
a few broken ones each. Usage: make_seeds.py QMSAMPLE OUTDIR"""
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
    for n in (0, 1, 3):
        base = os.path.join(tmp, "I%d" % n)
        subprocess.run([qmsample, "index", base, str(n)], check=True)
        sets[n] = [open(base + ext, "rb").read() for ext in (".IDX", ".USF", ".GPI", ".GPD")]

put("fuzz_cfg", "valid", cfg)
put("fuzz_cfg", "truncated", cfg[:900])
put("fuzz_cfg", "trailing", cfg + b"\x00\xff")
put("fuzz_cfg", "already_v300", V300 + cfg[51:])
put("fuzz_cfg", "ff_in_header", cfg[:10] + b"\xff" + cfg[11:])
put("fuzz_cfg", "lower_case_header", cfg[:51].lower() + cfg[51:])
put("fuzz_cfg", "header_only", V201)


def pack(idx, usf, gpi, gpd, missing=()):
    files = [idx, usf, gpi]
    lengths = b"".join(struct.pack("<H", 0xFFFF if i in missing else len(f)) for i, f in enumerate(files))
    return lengths + b"".join(f for i, f in enumerate(files) if i not in missing) + gpd


for n, (idx, usf, gpi, gpd) in sets.items():
    put("fuzz_index_set", "valid_%d" % n, pack(idx, usf, gpi, gpd))
idx, usf, gpi, gpd = sets[3]
put("fuzz_index_set", "missing_usf", pack(idx, usf, gpi, gpd, missing=(1,)))
put("fuzz_index_set", "truncated_gpi", pack(idx, usf, gpi[:-100], gpd))
put("fuzz_index_set", "missing_gpd", pack(idx, usf, gpi, b""))
put("fuzz_index_set", "negative_counts", pack(idx[:51] + b"\xff\xff" + idx[53:214], usf[:51] + b"\x00\x80",
                                               gpi[:51] + b"\xff\xff", b""))
put("fuzz_index_set", "gpi_already_v300", pack(idx, usf, V300 + gpi[51:], gpd))
# Negative counts with the records still behind them: refused, not emptied.
put("fuzz_index_set", "negative_count_idx_records", pack(idx[:51] + b"\x00\x80" + idx[53:], usf, gpi, gpd))
put("fuzz_index_set", "negative_count_gpi_records", pack(idx, usf, gpi[:51] + b"\xfd\xff" + gpi[53:], gpd))

sj = lambda s: s.encode("cp932")
put("fuzz_widen", "ascii_crlf", b"ABC abc 123\r\nxyz~\\\"'`\r\n")
put("fuzz_widen", "kana_marks", sj("ｶﾞｷﾞｸﾟ｡｢｣､･ｰﾞﾟ\n"))
put("fuzz_widen", "kanji_mixed", sj("漢字とｶﾅとABC\r\nソース表示\n") + b"\r\r\n")
put("fuzz_widen", "ctrl_z_middle", b"before\x1aafter")
put("fuzz_widen", "lead_at_end", b"AB\x83")
put("fuzz_widen", "lead_before_crlf", b"A\x83\r\nB")
put("fuzz_widen", "tab_refused", b"A\tB")
put("fuzz_widen", "empty", b"")
# Texts of many 64-byte blocks, for the block loops: one that widens, one
# whose refused byte (a tab) stands deep inside.
blocks = (sj("漢字とｶﾅとABC xyz 0123\r\n") + b"\x83\x5c~\\ \n") * 60
put("fuzz_widen", "blocks_mixed", blocks)
put("fuzz_widen", "blocks_refused_late", blocks[:1200] + b"\t" + blocks[1200:])
