// Fixture helpers that need no operating system.
#include <cstdio>
#include <set>

#include "scratch.h"

namespace qmtest {

// Folds each name and puts it in a set until one is there already. The map's keys are distinct, so
// a repeated folded name means two keys that differ only in case.
bool has_case_twins(const std::map<std::string, Bytes>& files) {
    std::set<std::string> folded;
    for (const auto& entry : files) {
        std::string f = entry.first;
        // Only A to Z change ('A' 0x41 becomes 'a' 0x61); the locale plays no part and bytes of
        // 0x80 and up stay as they are.
        for (char& c : f) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
        if (!folded.insert(f).second) return true;
    }
    return false;
}

void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

// The low half goes first: 0x12345678 is stored as 78 56 34 12.
void put_u32(Bytes& b, std::uint32_t v) {
    put_u16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(b, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t get_u16(const Bytes& b, std::size_t at) {
    // The casts keep a byte of 0x80 or more from being sign-extended; at() throws
    // std::out_of_range past the end.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                      (static_cast<unsigned char>(b.at(at + 1)) << 8));
}

std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    return get_u16(b, at) | (static_cast<std::uint32_t>(get_u16(b, at + 2)) << 16);
}

std::string hex(const Bytes& b, std::size_t limit) {
    std::string s;
    char tmp[4];
    for (std::size_t i = 0; i < b.size() && i < limit; ++i) {
        std::snprintf(tmp, sizeof tmp, "%02X ", static_cast<unsigned char>(b[i]));
        s += tmp;
    }
    if (b.size() > limit) s += "...";
    return s;
}

}  // namespace qmtest
