// What the widener knows of Shift_JIS (code page 932): the byte classes, the
// type of a byte in its place, and the half-width to full-width mapping.
#pragma once

#include <array>
#include <cstdint>

#include "platform/shift_jis.h"

namespace qmwide {

// Flag bits of sjis_byte_class.
constexpr std::uint8_t SJ_KANA = 0x01;        // half-width katakana letter or sign, 0xA6-0xDF
constexpr std::uint8_t SJ_KANA_PUNCT = 0x02;  // half-width katakana punctuation, 0xA1-0xA5
constexpr std::uint8_t SJ_LEAD = 0x04;        // lead byte of a two-byte character
constexpr std::uint8_t SJ_TRAIL = 0x08;       // may be the trail byte of a two-byte character

// 0x40-0x7E and 0x80-0xFC may trail, the bytes plat::is_sjis_lead_byte
// takes lead, 0xA1-0xA5 are half-width punctuation and 0xA6-0xDF
// half-width katakana.
consteval std::array<std::uint8_t, 256> make_sjis_byte_class() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t flags = 0;
        if ((c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC)) flags |= SJ_TRAIL;
        if (plat::is_sjis_lead_byte(static_cast<std::uint8_t>(c))) flags |= SJ_LEAD;
        if (c >= 0xA1 && c <= 0xA5) flags |= SJ_KANA_PUNCT;
        if (c >= 0xA6 && c <= 0xDF) flags |= SJ_KANA;
        t[c] = flags;
    }
    return t;
}

inline constexpr std::array<std::uint8_t, 256> sjis_byte_class = make_sjis_byte_class();

// The type of a byte in its place in a string.
using ByteType = std::int16_t;
constexpr ByteType BYTE_INVALID = -1;  // no character in its place
constexpr ByteType BYTE_SINGLE = 0;    // printable ASCII or half-width katakana
constexpr ByteType BYTE_LEAD = 1;
constexpr ByteType BYTE_TRAIL = 2;

// The type of byte c (its low 8 bits) when it follows a byte of type prev.
ByteType sjis_byte_type(unsigned c, ByteType prev);

// The type of s[n] in the NUL-terminated string s; BYTE_INVALID when a NUL
// stands at or before n. Scans from the start: a trail byte is known only by
// every byte before it.
ByteType sjis_byte_type_at(const char* s, std::uint16_t n);

// Full-width codes, lead byte in the high 8 bits, for the bytes 0x20-0x7E
// and 0xA1-0xDF in byte order.
constexpr unsigned FULL_ASCII_FIRST = 0x20;
constexpr unsigned FULL_ASCII_COUNT = 95;
constexpr unsigned FULL_KANA_FIRST = 0xA1;
constexpr unsigned FULL_KANA_COUNT = 63;

// 0x22, 0x27 and 0x60 are the closing and opening quotation marks; 0x5C is
// the yen sign and 0x7E the overline, as in the JIS Roman set.
inline constexpr std::uint16_t full_ascii_table[FULL_ASCII_COUNT] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,  // 0x20
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // 0x28
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 0x30
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 0x38
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // 0x40
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // 0x48
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // 0x50
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,  // 0x58
    0x8165, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // 0x60
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // 0x68
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // 0x70
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,          // 0x78
};

// In the order of the half-width set: the small kana before the plain
// ones, no voiced kana; the sound marks become the stand-alone marks.
inline constexpr std::uint16_t full_kana_table[FULL_KANA_COUNT] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340,          // 0xA1
    0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362,  // 0xA8
    0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C,  // 0xB0
    0x834E, 0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C,  // 0xB8
    0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,  // 0xC0
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D,  // 0xC8
    0x837E, 0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389,  // 0xD0
    0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,  // 0xD8
};

// The full-width code of a half-width character, or c itself when it has
// none (every value above 0xFF included). Each byte is mapped by itself: a
// sound mark after a kana stays a mark of its own.
constexpr std::uint16_t widen_char(std::uint16_t c) {
    if (c >= FULL_ASCII_FIRST && c < FULL_ASCII_FIRST + FULL_ASCII_COUNT) return full_ascii_table[c - FULL_ASCII_FIRST];
    if (c >= FULL_KANA_FIRST && c < FULL_KANA_FIRST + FULL_KANA_COUNT) return full_kana_table[c - FULL_KANA_FIRST];
    return c;
}

}  // namespace qmwide
