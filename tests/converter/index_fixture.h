// Index sets for the tests: version 2.01 IDX, USF, GPI and GPD files built
// from a few stated fields, and the version 3.00 files they must become,
// built from the same fields rather than from the input bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conv_fixture.h"

namespace idxtest {

using convtest::Bytes;
using Files = std::map<std::string, Bytes>;

inline Bytes image_open_failed(const std::string& n) {
    return qmtest::to_cp932("画像データ・ファイル") + n + qmtest::to_cp932("がオープンできません。") + "\n" +
           convtest::abort_msg();
}
inline Bytes bad_image(const std::string& n) {
    return qmtest::to_cp932("画像データ・ファイル") + n + qmtest::to_cp932("の内容が異常です。") + "\n" +
           convtest::abort_msg();
}

// Bytes that differ from place to place, so a misplaced run shows.
inline Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((i * 13 + seed * 7 + 3) & 0xFF));
    return b;
}

inline Bytes count_word(int count) {
    Bytes b;
    qmtest::put_u16(b, static_cast<std::uint16_t>(count));
    return b;
}

// IDX: the block (count word and 161 bytes) and `records` records.
inline Bytes idx_body(int count, int records) {
    Bytes b = count_word(count) + pattern(161, 1);
    for (int i = 0; i < records; ++i) b += pattern(206, static_cast<unsigned>(10 + i));
    return b;
}
inline Bytes idx_v201(int count, int records) { return convtest::header_v201() + idx_body(count, records); }
inline Bytes idx_v300(int count, int records) { return convtest::header_v300() + idx_body(count, records); }

// USF: the count word and `records` records.
inline Bytes usf_body(int count, int records) {
    Bytes b = count_word(count);
    for (int i = 0; i < records; ++i) b += pattern(322, static_cast<unsigned>(40 + i));
    return b;
}
inline Bytes usf_v201(int count, int records) { return convtest::header_v201() + usf_body(count, records); }
inline Bytes usf_v300(int count, int records) { return convtest::header_v300() + usf_body(count, records); }

struct Geometry {
    std::int16_t left, top, right, bottom;
};

// An image in the GPD: `lead` bytes without 0x1A, the 0x1A, 4 bytes that
// are skipped (one of them another 0x1A), the four words and some data.
inline Bytes image(const Geometry& g, std::size_t lead = 7) {
    Bytes b(lead, 'h');
    b += "\x1A";
    b += Bytes("\x1A\x00\xFF\x1A", 4);
    qmtest::put_u16(b, static_cast<std::uint16_t>(g.left));
    qmtest::put_u16(b, static_cast<std::uint16_t>(g.top));
    qmtest::put_u16(b, static_cast<std::uint16_t>(g.right));
    qmtest::put_u16(b, static_cast<std::uint16_t>(g.bottom));
    b += pattern(20, 99);
    return b;
}

// One image index record: the fields carried over, two short strings, and
// what its image's header holds.
struct GpiEntry {
    std::uint32_t lead;
    std::uint32_t image_offset;
    std::uint32_t tail;
    std::string name;  // the string at 22, fewer than 13 characters
    std::string note;  // the string at 35
    Geometry geometry;
    std::uint16_t mode;
};

inline Bytes gpi_record_v201(const GpiEntry& e) {
    Bytes r;
    qmtest::put_u32(r, e.lead);
    r += Bytes(10, '\x5A');  // not carried over
    qmtest::put_u32(r, e.image_offset);
    qmtest::put_u32(r, e.tail);
    r += e.name + '\0';
    r += pattern(13 - e.name.size() - 1, 7);  // after the first NUL: not carried over
    r += e.note + '\0';
    r += pattern(1632 - r.size(), 8);  // after the second NUL: not carried over
    return r;
}

inline Bytes gpi_record_v300(const GpiEntry& e) {
    Bytes r;
    qmtest::put_u32(r, e.lead);
    qmtest::put_u16(r, e.mode);
    qmtest::put_u16(r, static_cast<std::uint16_t>(e.geometry.left));
    qmtest::put_u16(r, static_cast<std::uint16_t>(e.geometry.top));
    qmtest::put_u16(r, static_cast<std::uint16_t>(e.geometry.right));
    qmtest::put_u16(r, static_cast<std::uint16_t>(e.geometry.bottom));
    qmtest::put_u32(r, e.image_offset);
    qmtest::put_u32(r, e.tail);
    r += e.name;
    r += Bytes(13 - e.name.size(), '\0');
    r += e.note;
    r += Bytes(2656 - r.size(), '\0');
    return r;
}

inline Bytes gpi_v201(int count, const std::vector<GpiEntry>& entries) {
    Bytes b = convtest::header_v201() + count_word(count);
    for (const auto& e : entries) b += gpi_record_v201(e);
    return b;
}
inline Bytes gpi_v300(int count, const std::vector<GpiEntry>& entries) {
    Bytes b = convtest::header_v300() + count_word(count);
    for (const auto& e : entries) b += gpi_record_v300(e);
    return b;
}

// A GPD holding one image of each mode, and GPI entries pointing at them;
// the fifth entry points at the first image again.
struct ImageSet {
    Bytes gpd;
    std::vector<GpiEntry> entries;
};

inline ImageSet image_set(int records) {
    const Geometry geometry[4] = {{0, 0, 639, 399}, {8, 16, 327, 199}, {64, 0, 575, 799}, {0, 0, 639, 799}};
    const std::uint16_t modes[4] = {0, 1, 2, 3};
    ImageSet s;
    std::vector<std::uint32_t> offsets;
    for (int i = 0; i < 4; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(s.gpd.size()));
        s.gpd += image(geometry[i], 5 + 30 * static_cast<std::size_t>(i));
    }
    for (int i = 0; i < records; ++i) {
        const auto m = static_cast<std::size_t>(i % 4);
        const auto n = static_cast<std::uint32_t>(i);
        s.entries.push_back({0x01020304U + n, offsets[m], 0xA0B0C0D0U + n, "IMG" + std::to_string(i) + ".PIC",
                             "note of image " + std::to_string(i), geometry[m], modes[m]});
    }
    return s;
}

// A complete version 2.01 set of `records` records, upper-case names.
struct IndexSet {
    Files old_files;
    Files new_files;
};

inline IndexSet index_set(int records, const std::string& base = "MEMO") {
    ImageSet images = image_set(records);
    IndexSet s;
    s.old_files = {{base + ".IDX", idx_v201(records, records)},
                   {base + ".USF", usf_v201(records, records)},
                   {base + ".GPI", gpi_v201(records, images.entries)},
                   {base + ".GPD", images.gpd}};
    s.new_files = {{base + ".IDX", idx_v300(records, records)},
                   {base + ".USF", usf_v300(records, records)},
                   {base + ".GPI", gpi_v300(records, images.entries)},
                   {base + ".GPD", images.gpd}};
    return s;
}

inline void write_files(const qmtest::ScratchDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

}  // namespace idxtest
