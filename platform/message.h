// The tools' catalogue texts and messages. A text is written in the source
// as UTF-8 (`plat::sjis<u8"...">`) and made Shift_JIS, the catalogue's
// encoding, while the program is compiled: a character the catalogue's
// table (cp932_catalogue.h) lacks, or bytes that are no UTF-8, stop the
// build. A console shows the Shift_JIS bytes in its own encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/console.h"
#include "platform/cp932_catalogue.h"

namespace plat {

// A UTF-8 string literal as a template argument.
template <std::size_t N>
struct Utf8Literal {
    char8_t utf8[N];
    consteval Utf8Literal(const char8_t (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) utf8[i] = text[i];
    }
};

// Shift_JIS bytes made from a UTF-8 text of N - 1 bytes: never more bytes
// than the UTF-8 (one for one of one, one or two for one of three), and a
// NUL after them.
template <std::size_t N>
struct SjisBytes {
    char bytes[N]{};
    std::size_t size = 0;
};

namespace catalogue_detail {

// Thrown while compiling only (SJIS_BYTES_OF below must be a constant): an
// evaluation that throws is no constant expression, so the build stops at
// the text.
struct NotInCatalogueTable {};

constexpr std::uint16_t two_byte_code_of(char32_t u) {
    for (const Cp932Pair& p : CP932_CATALOGUE_CHARS) {
        if (p.unicode == u) return p.sjis;
    }
    throw NotInCatalogueTable{};
}

}  // namespace catalogue_detail

// The Shift_JIS of `text`: ASCII stays, U+FF61 to U+FF9F are the half-width
// katakana 0xA1 to 0xDF, and every other character is looked up in
// CP932_CATALOGUE_CHARS. Evaluated while compiling, where SJIS_BYTES_OF
// asks for it.
template <std::size_t N>
constexpr SjisBytes<N> to_shift_jis(const char8_t (&text)[N]) {
    SjisBytes<N> out;
    auto put = [&out](unsigned byte) { out.bytes[out.size++] = static_cast<char>(byte); };
    auto byte = [&text](std::size_t at) { return static_cast<unsigned>(text[at]); };
    auto follows = [&](std::size_t at) { return at + 1 < N && (byte(at) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i + 1 < N;) {
        const unsigned c = byte(i);
        char32_t u = 0;
        if (c < 0x80) {
            u = c;
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && follows(i + 1)) {
            u = (c & 0x1F) << 6 | (byte(i + 1) & 0x3F);
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && follows(i + 1) && follows(i + 2)) {
            u = (c & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
            i += 3;
        } else {
            throw catalogue_detail::NotInCatalogueTable{};
        }
        if (u < 0x80) {
            put(static_cast<unsigned>(u));
        } else if (u >= 0xFF61 && u <= 0xFF9F) {
            put(0xA1 + static_cast<unsigned>(u - 0xFF61));
        } else {
            const std::uint16_t code = catalogue_detail::two_byte_code_of(u);
            put(static_cast<unsigned>(code >> 8));
            put(static_cast<unsigned>(code & 0xFF));
        }
    }
    return out;
}

// One catalogue text: its Shift_JIS bytes, which a NUL follows, and the
// UTF-8 it was made from.
struct CatalogueText {
    std::string_view sjis;
    std::u8string_view utf8;
};

template <Utf8Literal T>
inline constexpr SjisBytes SJIS_BYTES_OF = to_shift_jis(T.utf8);

// The catalogue text written as `T`.
template <Utf8Literal T>
inline constexpr CatalogueText sjis{std::string_view(SJIS_BYTES_OF<T>.bytes, SJIS_BYTES_OF<T>.size),
                                    std::u8string_view(T.utf8, std::size(T.utf8) - 1)};

// One message of a tool's catalogue: one to three texts, each printed as a
// line (the text and one line feed); "%s" in a text shows the file's name.
// The texts after the last are empty.
struct Message {
    CatalogueText texts[3];
};

// Prints `msg` on `con`, each line written whole; `name` is the user's and
// shown as con.name() shows it.
void print_message(Console& con, const Message& msg, std::string_view name = {});

// Prints `lines` on `con`, each as a line.
template <std::size_t N>
void print_lines(Console& con, const CatalogueText (&lines)[N]) {
    for (const CatalogueText& line : lines) con.write(con.text(line.sjis) + '\n');
}

}  // namespace plat
