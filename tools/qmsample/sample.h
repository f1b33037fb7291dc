// Pieces of the sample generator, one file per kind of sample.
#pragma once

#include <cstdint>
#include <string>

namespace sample {

using Bytes = std::string;

inline const char SIGNATURE_V201[] = "Orvalis Paperwork Desk QUILMERA Version 2.01      ";

inline Bytes header() { return Bytes(SIGNATURE_V201, sizeof SIGNATURE_V201); }

inline void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

inline void put_u32(Bytes& b, std::uint32_t v) {
    put_u16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(b, static_cast<std::uint16_t>(v >> 16));
}

// Filler that differs from offset to offset, so a misplaced byte shows.
inline void fill(Bytes& b, std::size_t n, unsigned seed) {
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((i * 31 + seed) & 0xFF));
}

// Writes a whole file; on failure says so on standard error.
bool write_file(const std::string& name, const Bytes& b);
// Says on standard error that `name` could not be written, and why.
void report_write_failure(const std::string& name);

Bytes make_cfg();

// The largest record count the formats allow (a signed 16-bit count).
constexpr long MAX_RECORDS = 32767;

// An index set with `records` records each (0 to MAX_RECORDS), the image
// records taking the four image modes in turn.
struct IndexSetFiles {
    Bytes idx, usf, gpi, gpd;
};
IndexSetFiles make_index_set(long records);

// BASE.IDX, BASE.USF, BASE.GPI and BASE.GPD with `records` records each
// (0 to MAX_RECORDS).
bool write_index_set(const std::string& base, long records);

// A Shift_JIS text of `size` bytes in CR LF lines, for qmwide.
bool write_text(const std::string& name, std::uint64_t size);

// A Shift_JIS text of `size` bytes in short CR LF lines, mostly kanji.
bool write_kanji_text(const std::string& name, std::uint64_t size);

}  // namespace sample
