// A Shift_JIS text for trying qmwide and timing it: CR LF lines of kanji
// and kana, half-width katakana and ASCII words, the same for every run.
#include <cstdint>
#include <fstream>
#include <string>

#include "sample.h"

namespace {

const char* const WORDS[] = {
    "\x93\xFA\x96{\x8C\xEA",                     // 日本語
    "\x95\xB6\x8F\x91\x82\xF0",                  // 文書を
    "\x95\xCF\x8A\xB7\x82\xB5\x82\xDC\x82\xB7",  // 変換します
    "\x91S\x8Ap\x82\xC6\x94\xBC\x8Ap",           // 全角と半角
    "\x8A\xBF\x8E\x9A",                          // 漢字
    "\x95\x5C\x8E\xA6",                          // 表示 (a trail byte 0x5C)
    "\x83\x5C\x83t\x83g",                        // ソフト
    "\x93\x8C\x8B\x9E\x82\xCC\x89\xEF\x8B"
    "c",                         // 東京の会議
    "\x8E\x91\x97\xBF",          // 資料
    "\x97\x5C\x92\xE8\x95\x5C",  // 予定表
    "\x82\xC5\x82\xB7\x81"
    "B",  // です。
    "\x82\xDC\x82\xB7\x81"
    "A",                         // ます、
    "\x81u\x88\xF8\x97p\x81v",   // 「引用」
    "\xC3\xB7\xBD\xC4",          // ﾃｷｽﾄ
    "\xB6\xC0\xB6\xC5",          // ｶﾀｶﾅ
    "\xC3\xDE\xB0\xC0",          // ﾃﾞｰﾀ
    "\xCC\xA7\xB2\xD9",          // ﾌｧｲﾙ
    "\xCA\xDF\xBF\xBA\xDD",      // ﾊﾟｿｺﾝ
    "\xB6\xDE\xB2\xC4\xDE\xA1",  // ｶﾞｲﾄﾞ｡
    "\xBF\xB0\xBD",              // ｿｰｽ
    "\xA2\xD2\xD3\xA3",          // ｢ﾒﾓ｣
    "Version",
    "3.00",
    "memo.txt",
    "(A-Z)",
    "test_01",
    "#42",
    "x=y+1;",
    "C:\\DOC",
    "~/notes",
    "\"quote\"",
    "'a'",
    "`b`",
    "100%",
};
constexpr std::size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];
const std::string FILLER = "The end. ";

}  // namespace

bool sample::write_text(const std::string& name, std::uint64_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::uint32_t state = 12345;  // a fixed linear congruential sequence
    auto next = [&state](std::uint32_t n) {
        state = state * 1103515245U + 12345U;
        return (state >> 16) % n;
    };
    std::string chunk;
    std::uint64_t written = 0;
    while (written < size && out) {
        chunk.clear();
        while (chunk.size() < (1U << 20)) {
            std::string line;
            const std::uint32_t words = 4 + next(10);
            for (std::uint32_t i = 0; i < words; ++i) {
                if (i > 0) line += ' ';
                line += WORDS[next(WORD_COUNT)];
            }
            chunk += line + "\r\n";
        }
        // The text ends after its last whole line, with an ASCII line cut
        // to fill the size exactly, never in the middle of a two-byte character.
        if (written + chunk.size() > size) {
            const std::size_t keep = static_cast<std::size_t>(size - written);
            std::size_t cut = keep >= 2 ? chunk.rfind("\r\n", keep - 2) : std::string::npos;
            cut = cut == std::string::npos ? 0 : cut + 2;
            chunk.resize(cut);
            while (chunk.size() < keep) chunk += FILLER;
            chunk.resize(keep);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        written += chunk.size();
    }
    if (out.flush()) return true;
    report_write_failure(name);
    return false;
}
