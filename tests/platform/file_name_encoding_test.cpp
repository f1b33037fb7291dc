#include <gtest/gtest.h>

#include "platform/console.h"
#include "support/scratch.h"

// A file name inside a message goes out as the console takes it: on POSIX
// the user's bytes in every encoding; on Windows, where names are WTF-8,
// code page 932 for a Shift_JIS console or redirected output ('?' for what
// it lacks, never a look-alike) and the name itself for UTF-8.
TEST(FileNameEncoding, NamesGoOutAsTheConsoleTakesThem) {
    const std::string memo = "\xE3\x83\xA1\xE3\x83\xA2";  // メモ in UTF-8
    const struct {
        std::string name;
        std::string shift_jis;  // what a Shift_JIS console gets
    } cases[] = {
#ifdef _WIN32
        {"MEMO.CFG", "MEMO.CFG"},
        {memo + ".CFG", qmtest::to_cp932("メモ") + ".CFG"},
        {"\xC3\xA9.CFG", "?.CFG"},             // é: not in code page 932
        {"\xF0\x9F\x98\x80.CFG", "?.CFG"},     // beyond the BMP: one character, one ?
        {"\xED\xA0\x80.CFG", "?.CFG"},         // a lone surrogate
        {"\xEF\xBC\xA1.CFG", "\x82\x60.CFG"},  // Ａ
#else
        {"MEMO.CFG", "MEMO.CFG"},
        {"\x83\x81\x83\x82.CFG", "\x83\x81\x83\x82.CFG"},  // Shift_JIS bytes stay
        {memo + ".CFG", memo + ".CFG"},                    // so do UTF-8 ones
        {"\xFF.CFG", "\xFF.CFG"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qmtest::hex(plat::encode_file_name(c.name, plat::ConsoleEncoding::shift_jis)),
                  qmtest::hex(c.shift_jis));
        EXPECT_EQ(qmtest::hex(plat::encode_file_name(c.name, plat::ConsoleEncoding::utf8)), qmtest::hex(c.name));
    }
}
