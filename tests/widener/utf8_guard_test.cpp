// The refusal of texts that are plainly UTF-8: the encoding table through
// widen_text on each kernel and many buffer sizes, the guard against a
// decoding model, and how often it refuses random Shift_JIS texts (never,
// is the goal) and UTF-8 Japanese texts (always).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <utility>
#include <vector>

#include "encoding_cases.h"
#include "kernel_param.h"
#include "platform/byte_stream.h"
#include "platform/testing/memory_file_services.h"
#include "widener/frontend.h"
#include "widener/utf8_guard.h"
#include "widener/widen_text.h"

using namespace qmwide;
using namespace widetest;

namespace {

struct Widened {
    WidenEnd end;
    Bytes out;
};

Widened widen_in_memory(const Bytes& text, std::size_t in_size, std::size_t out_size) {
    plat::MemoryFileServices fs;
    fs.put("in", text);
    plat::InStream in;
    plat::OutStream out;
    if (in.open(fs, "in", in_size) != plat::StreamOpen::ok || out.create(fs, "out", out_size) != plat::StreamOpen::ok)
        return {WidenEnd::read_failed, {}};
    const WidenEnd end = widen_text(in, out);
    if (!out.flush()) return {WidenEnd::write_failed, {}};
    out.abandon();
    Bytes written;
    fs.get("out", written);
    return {end, written};
}

// The guard over the text cut at random places.
bool guard_refuses(const Bytes& text, std::mt19937& rng) {
    Utf8Guard guard;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint8_t* const end = p + text.size();
    while (p != end) {
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(end - p), 1 + rng() % 200);
        guard.look(p, p + take);
        p += take;
    }
    return guard.refuses();
}

class WidenTextEncodings : public OnEachKernel {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(EachKernel, WidenTextEncodings, ::testing::ValuesIn(WIDEN_KERNELS), kernel_param_name);

// Every case ends the same through every buffer size: a byte sequence cut
// between two reads is still seen whole.
TEST_P(WidenTextEncodings, EndAsTheTableSays) {
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {1, 2}, {2, 3}, {3, 4}, {7, 16}, {64, 128}, {4096, 8192}, {WIDE_STREAM_BUFFER, 2 * WIDE_STREAM_BUFFER}};
    for (const EncodingCase& e : encoding_cases()) {
        const bool long_text = e.text.size() > 100000;
        for (const auto& [in_size, out_size] : sizes) {
            if (long_text && in_size < 64) continue;  // a third of a million reads of a byte each: slow
            const Widened got = widen_in_memory(e.text, in_size, out_size);
            EXPECT_EQ(got.end, e.end) << e.what << ", buffer " << in_size;
            if (e.end == WidenEnd::text_end) {
                EXPECT_TRUE(got.out == model_widen(e.text).out) << e.what;
            }
        }
    }
}

namespace {

// A byte string near the edges of UTF-8: sequences of every length with
// the lowest and highest code points of each, surrogates, overlong forms,
// bytes no sequence begins with, stray continuation bytes, cut-off
// sequences and ASCII runs long enough for the guard's fast path. No
// Ctrl-Z: the guard looks at a text, which ends before one.
Bytes near_utf8(std::mt19937& rng) {
    static const char* const PIECES[] = {
        "A",
        "xyz 0123456789 abcdefghijklmnopqrstuvwxyz",
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\xA0\x80",
        "\xEF\xBF\xBF",
        "\xED\x9F\xBF",
        "\xEE\x80\x80",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xE3\x81\x82",
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x9F\xBF",
        "\xED\xA0\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        "\x80",
        "\xBF",
        "\xE3\x81",
        "\xF0\x9F",
        "\xC3",
        "\xEF\xBB\xBF",
    };
    constexpr std::size_t VALID = 11;  // the first pieces are whole characters
    Bytes t;
    const std::size_t pieces = 1 + rng() % 40;
    const bool only_valid = rng() % 2 == 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        t += PIECES[rng() % (only_valid ? VALID : sizeof PIECES / sizeof PIECES[0])];
    }
    return t;
}

}  // namespace

TEST(Utf8Guard, AgreesWithTheDecodingModel) {
    std::mt19937 rng(20260314);
    int refused = 0;
    for (int round = 0; round < 200000; ++round) {
        const Bytes text = near_utf8(rng);
        const bool want = model_plainly_utf8(text);
        ASSERT_EQ(guard_refuses(text, rng), want) << qmtest::hex(text, 200);
        refused += want ? 1 : 0;
    }
    // Both verdicts were reached often.
    EXPECT_GT(refused, 20000);
    EXPECT_LT(refused, 180000);
}

namespace {

// A cheap generator for the million texts of each mix (xorshift64).
struct Xorshift {
    std::uint64_t state;
    std::uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 32);
    }
};

// The characters of a random Shift_JIS text, by kind.
enum class Kind { ascii, line_end, half_kana, hiragana, katakana, punctuation, kanji1, kanji2, any_two_byte };

struct Mix {
    const char* name;
    std::vector<std::pair<Kind, unsigned>> weights;
};

std::uint8_t any_trail(Xorshift& rng) {
    const unsigned t = 0x40 + static_cast<unsigned>(rng() % 188);  // 0x40-0x7E and 0x80-0xFC
    return static_cast<std::uint8_t>(t < 0x7F ? t : t + 1);
}

// From `first` to `last`, skipping 0x7F, which is never a trail byte.
std::uint8_t trail_in(Xorshift& rng, unsigned first, unsigned last) {
    for (;;) {
        const unsigned t = first + static_cast<unsigned>(rng() % (last - first + 1));
        if (t != 0x7F) return static_cast<std::uint8_t>(t);
    }
}

void add_char(Bytes& t, Kind kind, Xorshift& rng) {
    auto two = [&t](unsigned lead, std::uint8_t trail) {
        t += static_cast<char>(lead);
        t += static_cast<char>(trail);
    };
    switch (kind) {
    case Kind::ascii:
        t += static_cast<char>(0x20 + rng() % 95);
        return;
    case Kind::line_end:
        t += "\r\n";
        return;
    case Kind::half_kana:
        t += static_cast<char>(0xA1 + rng() % 63);
        return;
    case Kind::hiragana:
        return two(0x82, trail_in(rng, 0x9F, 0xF1));
    case Kind::katakana:
        return two(0x83, trail_in(rng, 0x40, 0x96));
    case Kind::punctuation:
        return two(0x81, trail_in(rng, 0x40, 0xAC));
    case Kind::kanji1:  // first-level kanji: rows 16 to 47
        return two(0x88 + static_cast<unsigned>(rng() % 17), any_trail(rng));
    case Kind::kanji2: {  // second-level kanji: rows 48 to 84
        const unsigned lead = 0x99 + static_cast<unsigned>(rng() % 18);
        return two(lead <= 0x9F ? lead : lead - 0xA0 + 0xE0, any_trail(rng));
    }
    case Kind::any_two_byte: {  // any lead byte, 0x81-0x9F or 0xE0-0xFC
        const unsigned lead = 0x81 + static_cast<unsigned>(rng() % 60);
        return two(lead <= 0x9F ? lead : lead - 0xA0 + 0xE0, any_trail(rng));
    }
    }
}

// Picks the kind of each character by the weights of a mix, from a table
// of 1024 slots filled in the weights' proportions.
class KindPicker {
public:
    explicit KindPicker(const Mix& mix) {
        unsigned total = 0;
        for (const auto& [kind, weight] : mix.weights) total += weight;
        std::size_t slot = 0;
        unsigned sum = 0;
        for (const auto& [kind, weight] : mix.weights) {
            sum += weight;
            const std::size_t until = static_cast<std::size_t>(sum) * SLOTS / total;
            while (slot < until) slots_[slot++] = kind;
        }
    }
    Kind pick(Xorshift& rng) const { return slots_[rng() % SLOTS]; }

private:
    static constexpr std::size_t SLOTS = 1024;
    Kind slots_[SLOTS]{};
};

// A text of `length` bytes or a character more, of the kinds `kinds` picks.
void random_sjis(Bytes& t, const KindPicker& kinds, std::size_t length, Xorshift& rng) {
    t.clear();
    while (t.size() < length) add_char(t, kinds.pick(rng), rng);
}

// Japanese prose: mostly hiragana and first-level kanji; and every valid
// character alike, so that nine in ten are two-byte characters of any lead
// byte, second-level kanji and the lead bytes past them included.
const Mix PROSE{"prose",
                {{Kind::hiragana, 40},
                 {Kind::katakana, 10},
                 {Kind::kanji1, 25},
                 {Kind::kanji2, 5},
                 {Kind::punctuation, 8},
                 {Kind::ascii, 7},
                 {Kind::line_end, 3},
                 {Kind::half_kana, 2}}};
const Mix EVERY_CHARACTER{"every character alike",
                          {{Kind::ascii, 95}, {Kind::line_end, 1}, {Kind::half_kana, 63}, {Kind::any_two_byte, 11280}}};
// Mostly ASCII with a two-byte character now and then: where the rule can
// err. A second-level kanji whose trail is 0x80-0xBF followed by a
// half-width kana or a character whose lead is 0x81-0x9F and trail ASCII
// is UTF-8; so is the text when all its other characters are ASCII.
const Mix MOSTLY_ASCII{"mostly ASCII",
                       {{Kind::ascii, 85}, {Kind::line_end, 5}, {Kind::half_kana, 2}, {Kind::any_two_byte, 8}}};

constexpr int RANDOM_TEXTS = 1000000;

int refusals(const Mix& mix, Xorshift& rng) {
    const KindPicker kinds(mix);
    int refused = 0;
    Bytes text;
    for (int i = 0; i < RANDOM_TEXTS; ++i) {
        random_sjis(text, kinds, 16 + rng() % 240, rng);
        Utf8Guard guard;
        guard.look(reinterpret_cast<const std::uint8_t*>(text.data()),
                   reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
        if (guard.refuses()) ++refused;
    }
    std::cout << "refused " << refused << " of " << RANDOM_TEXTS << " random Shift_JIS texts (" << mix.name << ")\n";
    return refused;
}

}  // namespace

TEST(Utf8Guard, RefusesNoRandomJapaneseShiftJisText) {
    Xorshift rng{1};
    EXPECT_EQ(refusals(PROSE, rng), 0);
    EXPECT_EQ(refusals(EVERY_CHARACTER, rng), 0);
}

// Measured, and kept in sight: README states the figure.
TEST(Utf8Guard, RefusesFewRandomMostlyAsciiShiftJisTexts) {
    Xorshift rng{2};
    const int refused = refusals(MOSTLY_ASCII, rng);
    RecordProperty("refused_per_million", refused);
    EXPECT_LT(refused, RANDOM_TEXTS / 1000);
}

namespace {

// A UTF-8 text of Japanese characters, ASCII and line ends, sometimes with a
// byte-order mark.
Bytes random_utf8_japanese(std::size_t length, std::mt19937& rng) {
    static const char32_t RANGES[][2] = {{0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x4E00, 0x9FFF},
                                         {0x3000, 0x303F}, {0xFF01, 0xFF5E}, {0xFF61, 0xFF9F}};
    Bytes t = rng() % 4 == 0 ? "\xEF\xBB\xBF" : "";
    auto japanese = [&] {
        const auto& r = RANGES[rng() % (sizeof RANGES / sizeof RANGES[0])];
        const char32_t c = r[0] + static_cast<char32_t>(rng() % (r[1] - r[0] + 1));
        t += static_cast<char>(0xE0 | (c >> 12));
        t += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        t += static_cast<char>(0x80 | (c & 0x3F));
    };
    japanese();
    while (t.size() < length) {
        const unsigned pick = static_cast<unsigned>(rng() % 10);
        if (pick < 2)
            t += static_cast<char>(0x20 + rng() % 95);
        else if (pick == 2)
            t += "\r\n";
        else
            japanese();
    }
    return t;
}

}  // namespace

TEST(Utf8Guard, RefusesEveryUtf8JapaneseText) {
    std::mt19937 rng(3);
    for (int i = 0; i < 100000; ++i) {
        const Bytes text = random_utf8_japanese(16 + rng() % 240, rng);
        ASSERT_TRUE(guard_refuses(text, rng)) << qmtest::hex(text, 200);
    }
}
