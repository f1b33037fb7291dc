// File names for the fuzz targets, drawn from a small grammar (letter case,
// dots, two-byte Shift_JIS characters, separators, drive letters), and a
// plain statement of the rules the tools apply to them: upper-casing that
// leaves the second byte of a two-byte character alone, the first dot among
// the first 13 characters, the entry spelled as typed first and then a
// case-blind lookup that must match exactly one entry, and the widener's
// work-file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace fuzznames {

// Pieces of a base name. The two-byte ones have second bytes that are
// ASCII letters ('e' of テ 83 65, 'E' of ウ 83 45, 'a' after the lead byte
// E0), a backslash (表 95 5C, ソ 83 5C, FC 5C) or a dot (after EA); a
// case-blind lookup must not fold them. Lead bytes come from both ranges,
// 0x81-0x9F and 0xE0-0xFC.
inline const char* const BASE_PIECES[] = {
    "memo", "MEMO",       "Memo",     "a",     "\x83\x65", "\x83\x45", "\x95\x5C", "\x83\x5C",
    "x.y",  "0123456789", "\xC3\xD7", "ab/cd", "_$",       "\xE0\x61", "\xFC\x5C", "\xEA.",
};
constexpr std::size_t BASE_PIECE_COUNT = sizeof BASE_PIECES / sizeof BASE_PIECES[0];

constexpr bool is_lead(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
constexpr bool is_trail(std::uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

inline char fold_up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char fold_down(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Letter-case changes a user or another program may make to a name.
enum class Spelling { as_is, upper, lower, title, every_byte_upper };

inline std::string spell(const std::string& name, Spelling how) {
    std::string s = name;
    bool first = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        switch (how) {
        case Spelling::as_is:
            break;
        case Spelling::upper:
            s[i] = fold_up(s[i]);
            break;
        case Spelling::lower:
            s[i] = fold_down(s[i]);
            break;
        case Spelling::title:
            s[i] = first ? fold_up(s[i]) : fold_down(s[i]);
            break;
        case Spelling::every_byte_upper:  // also the second byte of a two-byte character: another name
            s[i] = fold_up(s[i]);
            first = false;
            continue;
        }
        first = false;
        if (is_lead(c) && how != Spelling::every_byte_upper) ++i;
    }
    return s;
}

inline Spelling spelling_of(unsigned bits) {
    static const Spelling all[] = {Spelling::as_is, Spelling::upper, Spelling::lower, Spelling::title,
                                   Spelling::as_is, Spelling::upper, Spelling::lower, Spelling::every_byte_upper};
    return all[bits & 7];
}

// A base name of one or two pieces, by 8 bits.
inline std::string base_name(unsigned bits) {
    std::string base = BASE_PIECES[(bits & 0x0F) % BASE_PIECE_COUNT];
    const unsigned second = (bits >> 4) & 0x0F;
    if (second < BASE_PIECE_COUNT && second >= 8) base += BASE_PIECES[second];
    return base;
}

// The same name, character by character: single-byte letters in either
// case, every other character (a two-byte one whole) byte for byte.
inline bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (is_lead(static_cast<std::uint8_t>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (fold_up(a[i]) != fold_up(b[i])) return false;
    }
    return true;
}

// The entry a lookup of `name` finds among `entries`: the one spelled
// exactly so, else the only one that is the same name in another case.
inline std::optional<std::string> look_up(const std::set<std::string>& entries, const std::string& name) {
    if (entries.count(name)) return name;
    std::optional<std::string> found;
    for (const auto& e : entries) {
        if (!same_name(e, name)) continue;
        if (found) return std::nullopt;  // two of them: which one is meant cannot be told
        found = e;
    }
    return found;
}

// The spelling the name typed gives the upper-cased `name` (the file typed,
// or a companion of it): each single-byte letter in the case of the letter
// typed at its place, every two-byte character as it is.
inline std::string spelled_as_typed(const std::string& name, const std::string& typed) {
    std::string s = name;
    for (std::size_t i = 0; i < s.size() && i < typed.size(); ++i) {
        if (is_lead(static_cast<std::uint8_t>(s[i]))) {
            ++i;
            continue;
        }
        if (typed[i] >= 'a' && typed[i] <= 'z') s[i] = fold_down(s[i]);
    }
    return s;
}

// qmconv's lookup of a file the user named: the entry spelled as typed,
// else look_up() of the upper-cased name.
inline std::optional<std::string> look_up_typed(const std::set<std::string>& entries, const std::string& name,
                                                const std::string& typed) {
    const std::string spelled = spelled_as_typed(name, typed);
    if (entries.count(spelled)) return spelled;
    return look_up(entries, name);
}

// qmconv's reading of its argument: upper-cased, in the current directory,
// a first dot among the first 13 characters, IDX (and nothing after it) or
// CFG after the dot. Nothing when the name is refused.
struct ConvName {
    std::string name;  // upper-cased
    bool index = false;
    std::string base;  // up to and including the dot
};

inline std::optional<ConvName> conv_name(const std::string& typed) {
    ConvName n;
    n.name = spell(typed, Spelling::upper);
    if (n.name.find('/') != std::string::npos) return std::nullopt;
    const std::size_t dot = n.name.substr(0, 13).find('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string ext = n.name.substr(dot + 1);
    n.index = !ext.empty() && ext[0] == 'I';
    if (n.index ? ext != "IDX" : ext.compare(0, 3, "CFG") != 0) return std::nullopt;
    n.base = n.name.substr(0, dot + 1);
    return n;
}

// The widener's work file: the source's drive ("X:") and directory part,
// up to its last separator, then tmpfile.$$$. A backslash that is the
// second byte of a two-byte character separates nothing; a byte after a
// lead byte that can be no second byte (a slash, a space) stands on its own.
inline std::string wide_work_name(const std::string& source) {
    const std::size_t drive = source.size() >= 2 && source[1] == ':' ? 2 : 0;
    std::size_t dir_end = drive;
    for (std::size_t i = drive; i < source.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(source[i]);
        if (is_lead(c) && i + 1 < source.size() && is_trail(static_cast<std::uint8_t>(source[i + 1]))) {
            ++i;
            continue;
        }
        if (c == '/' || c == '\\') dir_end = i + 1;
    }
    return source.substr(0, dir_end) + "tmpfile.$$$";
}

}  // namespace fuzznames
