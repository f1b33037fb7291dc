// The check that keeps qmwide off texts that are plainly not Shift_JIS: a
// text that is valid UTF-8 throughout (RFC 3629: shortest forms, no
// surrogates, nothing past U+10FFFF, no sequence cut off at the end) and
// holds at least one sequence of three or four bytes. Such a text read as
// Shift_JIS would widen into mojibake that cannot be undone. Shift_JIS
// texts practically never pass: their kana, punctuation and first-level
// kanji begin with 0x81-0x9F, which begins no UTF-8 sequence. A text of
// ASCII and two-byte sequences only is let through: half-width katakana
// pairs (ﾃｩ, C3 A9) are such sequences too.
#pragma once

#include <cstdint>

namespace qmwide {

class Utf8Guard {
public:
    // Looks at the next bytes of the text. Once the text has shown that it
    // is not UTF-8 it looks no more, so on Shift_JIS it costs a few bytes.
    void look(const std::uint8_t* p, const std::uint8_t* end);
    // Whether more bytes may still change the verdict.
    bool looking() const { return utf8_; }
    // The verdict at the end of the text: it is UTF-8 with a sequence of
    // three or four bytes.
    bool refuses() const { return utf8_ && pending_ == 0 && long_seen_; }

private:
    // Takes the continuation bytes still due from [p, end); returns where
    // it stopped.
    const std::uint8_t* finish_sequence(const std::uint8_t* p, const std::uint8_t* end);

    bool utf8_ = true;         // every byte so far fits UTF-8
    bool long_seen_ = false;   // a sequence of three or four bytes has begun
    unsigned pending_ = 0;     // continuation bytes still due
    std::uint8_t low_ = 0x80;  // the range the next continuation byte must lie in
    std::uint8_t high_ = 0xBF;
};

}  // namespace qmwide
