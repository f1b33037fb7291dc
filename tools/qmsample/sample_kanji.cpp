// A second Shift_JIS text for timing qmwide: short CR LF lines, mostly
// kanji and kana with a few digits and half-width kana, so that far fewer
// bytes widen than in the `text` sample and line ends come often.
#include <cstdint>
#include <fstream>
#include <string>

#include "sample.h"

namespace {

const char* const KANJI_WORDS[] = {
    "\x93\xFA\x96{",       // 日本
    "\x8A\xBF\x8E\x9A",    // 漢字
    "\x95\xB6\x8F\x91",    // 文書
    "\x95\x5C\x8E\xA6",    // 表示 (a trail byte 0x5C)
    "\x83\x5C\x83t\x83g",  // ソフト
    "\x89\xEF\x8B"
    "c",                 // 会議
    "\x8E\x91\x97\xBF",  // 資料
    "\x97\x5C\x92\xE8",  // 予定
    "\x82\xC5\x82\xB7",  // です
    "\x82\xDC\x82\xB7\x81"
    "B",                        // ます。
    "\x82\xCC",                 // の
    "\x82\xF0",                 // を
    "\x81u\x88\xF8\x97p\x81v",  // 「引用」
    "\x93\x8C\x8B\x9E",         // 東京
    "\x8D\xA1\x93\xFA",         // 今日
};
constexpr std::size_t KANJI_COUNT = sizeof KANJI_WORDS / sizeof KANJI_WORDS[0];
const char* const OTHER_WORDS[] = {"12", "3", "\xC3\xDE\xB0\xC0", "\xB6\xC5", "No.", "\xB1"};  // ﾃﾞｰﾀ ｶﾅ ｱ
constexpr std::size_t OTHER_COUNT = sizeof OTHER_WORDS / sizeof OTHER_WORDS[0];

}  // namespace

bool sample::write_kanji_text(const std::string& name, std::uint64_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::uint32_t state = 54321;  // a fixed linear congruential sequence
    auto next = [&state](std::uint32_t n) {
        state = state * 1103515245U + 12345U;
        return (state >> 16) % n;
    };
    std::string text;
    while (text.size() < size) {
        const std::uint32_t words = 2 + next(5);
        for (std::uint32_t i = 0; i < words; ++i) {
            if (next(4) == 0)
                text += OTHER_WORDS[next(OTHER_COUNT)];
            else
                text += KANJI_WORDS[next(KANJI_COUNT)];
        }
        text += "\r\n";
    }
    // Cut after the last whole line, filled up to the size with ASCII.
    std::size_t cut = size >= 2 ? text.rfind("\r\n", static_cast<std::size_t>(size) - 2) : std::string::npos;
    cut = cut == std::string::npos ? 0 : cut + 2;
    text.resize(cut);
    text.resize(static_cast<std::size_t>(size), 'x');
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out.flush());
}
