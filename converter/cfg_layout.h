// The environment file (CFG): after its version header, eight sections in
// this order, each copied unchanged, a record widened by one word, or the
// table of codes, each renumbered. Standard headers only, so that the
// sample generator can lay out its files by the same table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header_layout.h"

namespace qmconv {

enum class CfgSectionKind {
    copied,
    widened_record,  // gains one word, set to 1, after its first `lead` bytes
    code_table,      // 16-bit codes
};

struct CfgSection {
    CfgSectionKind kind;
    std::size_t old_size;  // bytes in version 2.01
    std::size_t lead = 0;  // of a widened record
};

inline constexpr std::size_t CFG_CODE_COUNT = 79;
inline constexpr std::size_t CFG_NEW_WORD_SIZE = 2;

inline constexpr CfgSection CFG_SECTIONS[] = {
    {CfgSectionKind::copied, 828},
    {CfgSectionKind::copied, 48},
    {CfgSectionKind::widened_record, 68, 68},  // record A
    {CfgSectionKind::copied, 176},
    {CfgSectionKind::code_table, CFG_CODE_COUNT * 2},
    {CfgSectionKind::copied, 34},
    {CfgSectionKind::widened_record, 122, 42},  // record B
    {CfgSectionKind::copied, 9},
};
inline constexpr std::size_t CFG_SECTION_COUNT = sizeof CFG_SECTIONS / sizeof CFG_SECTIONS[0];

constexpr std::size_t cfg_v300_size_of(const CfgSection& s) {
    return s.old_size + (s.kind == CfgSectionKind::widened_record ? CFG_NEW_WORD_SIZE : 0);
}

// Where section `n` begins in a version 2.01 and in a version 3.00 file.
constexpr std::size_t cfg_v201_offset(std::size_t n) {
    std::size_t at = HEADER_SIZE;
    for (std::size_t i = 0; i < n; ++i) at += CFG_SECTIONS[i].old_size;
    return at;
}
constexpr std::size_t cfg_v300_offset(std::size_t n) {
    std::size_t at = HEADER_SIZE;
    for (std::size_t i = 0; i < n; ++i) at += cfg_v300_size_of(CFG_SECTIONS[i]);
    return at;
}

// The number of the code table among the sections.
constexpr std::size_t cfg_code_table_section() {
    std::size_t n = 0;
    while (CFG_SECTIONS[n].kind != CfgSectionKind::code_table) ++n;
    return n;
}

// Whole files, header included.
inline constexpr std::uint64_t CFG_V201_SIZE = cfg_v201_offset(CFG_SECTION_COUNT);
inline constexpr std::uint64_t CFG_V300_SIZE = cfg_v300_offset(CFG_SECTION_COUNT);
static_assert(CFG_V201_SIZE == 1494 && CFG_V300_SIZE == 1498);

}  // namespace qmconv
