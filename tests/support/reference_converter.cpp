#include "reference_converter.h"

#include <cstdint>

namespace qmref {

namespace {

const std::string V201 = std::string("Orvalis Paperwork Desk QUILMERA Version 2.01      ") + '\0';
const std::string V300 = std::string("Orvalis Paperwork Desk QUILMERA Version 3.00      ") + '\0';

unsigned byte_at(const std::string& s, std::size_t at) { return static_cast<unsigned char>(s[at]); }

unsigned word_at(const std::string& s, std::size_t at) { return byte_at(s, at) | byte_at(s, at + 1) << 8; }

std::int16_t count_at(const std::string& s, std::size_t at) { return static_cast<std::int16_t>(word_at(s, at)); }

std::string word(unsigned w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF)}; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The 51 header bytes: a 2.01 signature in any letter case and a NUL.
bool is_v201(const std::string& file) {
    if (file.size() < 51) return false;
    for (std::size_t i = 0; i < 51; ++i) {
        if (byte_at(file, i) == 0xFF) return false;
    }
    for (std::size_t i = 0; i < 50; ++i) {
        if (upper(file[i]) != upper(V201[i])) return false;
    }
    return file[50] == '\0';
}

// Header, one counted head of `head` bytes whose first word (at offset 51)
// counts the records of `record` bytes that follow it, and nothing after
// the records. A negative count converts no record, but only when nothing
// follows the head.
std::optional<std::string> copy_counted(const std::string& in, std::size_t head, std::size_t record) {
    if (!is_v201(in) || in.size() < head) return std::nullopt;
    const std::int16_t count = count_at(in, 51);
    if (count < 0 && in.size() > head) return std::nullopt;
    const std::size_t end = head + record * static_cast<std::size_t>(count > 0 ? count : 0);
    if (in.size() < end) return std::nullopt;
    return V300 + in.substr(51, end - 51);
}

unsigned remap_code(unsigned code) {
    if (code >= 1001 && code <= 1018) return code - 900;
    if (code >= 1101 && code <= 1127) return code - 900;
    return 0;
}

// The image mode of a geometry, or -1 when it is refused.
int image_mode(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
    if (left == 0 && top == 0 && right == 639) {
        if (bottom <= 399) return 0;
        return bottom <= 799 ? 3 : -1;
    }
    if (left % 8 != 0 || (right + 1) % 8 != 0 || right > 639 || bottom > 799) return -1;
    return bottom <= 399 ? 1 : 2;
}

constexpr std::size_t GPI_OLD = 1632;
constexpr std::size_t GPI_NEW = 2656;

// One image index record in its 3.00 form, or nothing when its image
// cannot be probed or its geometry is refused.
std::optional<std::string> gpi_record(const std::string& old, const std::string& gpd) {
    std::string rec(GPI_NEW, '\0');
    rec.replace(0, 4, old, 0, 4);
    rec.replace(14, 4, old, 14, 4);
    rec.replace(18, 4, old, 18, 4);
    // Each string up to and including its NUL, or to the record's end.
    for (std::size_t at : {std::size_t{22}, std::size_t{35}}) {
        std::size_t nul = old.find('\0', at);
        std::size_t end = nul == std::string::npos ? GPI_OLD : nul + 1;
        rec.replace(at, end - at, old, at, end - at);
    }
    const std::size_t offset = byte_at(old, 14) | byte_at(old, 15) << 8 | byte_at(old, 16) << 16 |
                               static_cast<std::size_t>(byte_at(old, 17)) << 24;
    if (offset >= gpd.size()) return std::nullopt;
    const std::size_t mark = gpd.find('\x1A', offset);
    if (mark == std::string::npos || gpd.size() < mark + 13) return std::nullopt;
    std::int16_t geometry[4];
    for (std::size_t i = 0; i < 4; ++i) geometry[i] = count_at(gpd, mark + 5 + 2 * i);
    const int mode = image_mode(geometry[0], geometry[1], geometry[2], geometry[3]);
    if (mode < 0) return std::nullopt;
    rec.replace(4, 2, word(static_cast<unsigned>(mode)));
    for (std::size_t i = 0; i < 4; ++i) rec.replace(6 + 2 * i, 2, word(static_cast<std::uint16_t>(geometry[i])));
    return rec;
}

std::optional<std::string> convert_gpi(const std::string& in, const std::string* gpd) {
    if (!is_v201(in) || in.size() < 53) return std::nullopt;
    const std::int16_t count = count_at(in, 51);
    if (count < 0 && in.size() > 53) return std::nullopt;
    std::string out = V300 + in.substr(51, 2);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count > 0 ? count : 0); ++i) {
        const std::size_t at = 53 + i * GPI_OLD;
        if (in.size() < at + GPI_OLD || gpd == nullptr) return std::nullopt;
        std::optional<std::string> rec = gpi_record(in.substr(at, GPI_OLD), *gpd);
        if (!rec) return std::nullopt;
        out += *rec;
    }
    return out;
}

}  // namespace

std::optional<std::string> convert_cfg(const std::string& in) {
    if (!is_v201(in) || in.size() < 1494) return std::nullopt;
    std::string out = V300;
    out += in.substr(51, 828 + 48);       // sections 1 and 2
    out += in.substr(927, 68) + word(1);  // section 3 and its new word
    out += in.substr(995, 176);           // section 4
    for (std::size_t i = 0; i < 79; ++i) out += word(remap_code(word_at(in, 1171 + 2 * i)));  // section 5
    out += in.substr(1329, 34);                                                               // section 6
    out += in.substr(1363, 42) + word(1) + in.substr(1405, 80);  // section 7 with its new word
    out += in.substr(1485, 9);                                   // section 8
    return out;
}

std::optional<IndexSet> convert_index_set(const std::string& idx, const std::string& usf, const std::string& gpi,
                                          const std::string* gpd) {
    std::optional<std::string> i = copy_counted(idx, 214, 206);
    if (!i) return std::nullopt;
    std::optional<std::string> u = copy_counted(usf, 53, 322);
    if (!u) return std::nullopt;
    std::optional<std::string> g = convert_gpi(gpi, gpd);
    if (!g) return std::nullopt;
    return IndexSet{*i, *u, *g};
}

}  // namespace qmref
