// Names in both encodings through the real programs, in a UTF-8 locale and
// in one of another character set. In a UTF-8 locale a name that is UTF-8
// is read as UTF-8: no byte of it leads a two-byte character, so the
// letter after あ (E3 81 82) is upper-cased and matched in either case, and
// a '\' after it separates. Any other name is read as Shift_JIS, as it is in
// every other locale. The first dot must lie within 13 bytes of the name's
// Shift_JIS form, whatever its encoding.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "converter/cfg_fixture.h"
#include "converter/index_fixture.h"
#include "support/scratch.h"
#include "support/widen_model.h"

using qmtest::Bytes;

namespace {

using Files = std::map<std::string, Bytes>;

const char UTF8[] = "C.UTF-8";
const char OTHER[] = "C";  // ASCII: the messages come as Shift_JIS

// A catalogue text as the console of `locale` shows it.
Bytes text(const std::string& locale, const std::string& utf8) {
    return locale == UTF8 ? utf8 : qmtest::to_cp932(utf8);
}
Bytes open_failed(const std::string& locale, const Bytes& name) {
    return text(locale, "ファイル ") + name + text(locale, " はオープンできません。\n") +
           text(locale, "処理を中止します。\n");
}
Bytes bad_name(const std::string& locale, const Bytes& name) {
    return text(locale, "ファイル名が不正です。 -> ") + name + "\n";
}

// あ, and an index set named after it, in UTF-8 and in Shift_JIS, with its
// members spelled as given.
const Bytes A_UTF8 = "\xE3\x81\x82";
const Bytes A_SJIS = qmtest::to_cp932("あ");

struct SetFiles {
    Files before;
    Files after;
};

// The set of `base` ("MEMO" in the fixture) under the names `spelled`.
SetFiles index_set_as(const Bytes& base, const std::map<std::string, Bytes>& spelled) {
    const idxtest::IndexSet set = idxtest::index_set(2, base);
    SetFiles s;
    for (const auto& [ext, name] : spelled) {
        s.before[name] = set.old_files.at(base + "." + ext);
        s.after[name] = set.new_files.at(base + "." + ext);
    }
    return s;
}

struct NameCase {
    const char* what;
    const char* program;
    const char* locale;
    Files before;
    Bytes arg;
    int status;
    Bytes out;
    Files after;
};

void expect_name_case(const NameCase& c) {
    SCOPED_TRACE(std::string(c.what) + " (" + c.locale + ")");
    qmtest::ScratchDir dir;
    for (const auto& [name, bytes] : c.before) dir.write(name, bytes);
    const qmtest::RunResult r = qmtest::run_program(c.program, {c.arg}, dir.path(), c.locale);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out) << qmtest::hex(r.out);
    EXPECT_EQ(r.err, "");
    const Files now = dir.files();
    for (const auto& [name, bytes] : c.after) {
        const auto it = now.find(name);
        if (it == now.end()) {
            ADD_FAILURE() << qmtest::hex(name) << " missing";
        } else {
            EXPECT_TRUE(it->second == bytes) << qmtest::hex(name) << " differs";
        }
    }
    for (const auto& [name, bytes] : now) EXPECT_TRUE(c.after.count(name)) << qmtest::hex(name) << " left behind";
}

}  // namespace

TEST(NameEncoding, QmconvReadsNamesAsTheLocaleSays) {
    const Bytes v201 = convtest::cfg_v201();
    const Bytes v300 = convtest::cfg_v300_of(v201);
    // Bytes E3 81 82 61, with its members in upper case beside it.
    const SetFiles utf8_set = index_set_as(
        A_UTF8 + "A",
        {{"IDX", A_UTF8 + "a.idx"}, {"USF", A_UTF8 + "A.usf"}, {"GPI", A_UTF8 + "A.gpi"}, {"GPD", A_UTF8 + "A.gpd"}});
    const SetFiles sjis_set = index_set_as(
        A_SJIS + "A",
        {{"IDX", A_SJIS + "a.idx"}, {"USF", A_SJIS + "A.usf"}, {"GPI", A_SJIS + "A.gpi"}, {"GPD", A_SJIS + "A.gpd"}});
    const Bytes tesuto = qmtest::to_cp932("テスト");  // 83 65 ...: upper-cased byte by byte, ウスエ
    const Bytes usue = qmtest::to_cp932("ウスエ");
    // 12 bytes in Shift_JIS before the dot, 18 in UTF-8; one letter more is 13.
    const Bytes six_kana = "あいうえおか";
    // Half-width katakana: one byte each in Shift_JIS, three in UTF-8.
    const Bytes half_width = "ｱｲｳｴｵｶｷｸｹｺｻｼ";
    // 𠮷 (U+20BB7) has no Shift_JIS form and counts as its four UTF-8 bytes.
    const Bytes yoshi = "\xF0\xA0\xAE\xB7";
    const NameCase cases[] = {
        {"a UTF-8 name whose letter follows あ", QMCONV_PATH, UTF8, utf8_set.before, A_UTF8 + "a.idx", 0, "",
         utf8_set.after},
        {"a UTF-8 name whose letter follows あ", QMCONV_PATH, OTHER, utf8_set.before, A_UTF8 + "a.idx", 1,
         open_failed(OTHER, A_UTF8 + "a.USF"), utf8_set.before},
        {"the same name in Shift_JIS", QMCONV_PATH, UTF8, sjis_set.before, A_SJIS + "a.idx", 0, "", sjis_set.after},
        {"the same name in Shift_JIS", QMCONV_PATH, OTHER, sjis_set.before, A_SJIS + "a.idx", 0, "", sjis_set.after},
        {"an environment file listed in another case",
         QMCONV_PATH,
         UTF8,
         {{A_UTF8 + "A.cfg", v201}},
         A_UTF8 + "a.cfg",
         0,
         "",
         {{A_UTF8 + "A.cfg", v300}}},
        {"an environment file listed in another case",
         QMCONV_PATH,
         OTHER,
         {{A_UTF8 + "A.cfg", v201}},
         A_UTF8 + "a.cfg",
         1,
         open_failed(OTHER, A_UTF8 + "a.CFG"),
         {{A_UTF8 + "A.cfg", v201}}},
        {"a Shift_JIS name whose second bytes are letters",
         QMCONV_PATH,
         UTF8,
         {{tesuto + ".CFG", v201}, {usue + ".CFG", v201}},
         tesuto + ".cfg",
         0,
         "",
         {{tesuto + ".CFG", v300}, {usue + ".CFG", v201}}},
        {"a dot at Shift_JIS byte 12",
         QMCONV_PATH,
         UTF8,
         {{six_kana + ".CFG", v201}},
         six_kana + ".cfg",
         0,
         "",
         {{six_kana + ".CFG", v300}}},
        {"a dot at Shift_JIS byte 12",
         QMCONV_PATH,
         OTHER,
         {{six_kana + ".CFG", v201}},
         six_kana + ".cfg",
         2,
         bad_name(OTHER, six_kana + ".CFG"),
         {{six_kana + ".CFG", v201}}},
        {"a dot at Shift_JIS byte 13",
         QMCONV_PATH,
         UTF8,
         {{six_kana + "A.CFG", v201}},
         six_kana + "a.cfg",
         2,
         bad_name(UTF8, six_kana + "A.CFG"),
         {{six_kana + "A.CFG", v201}}},
        {"half-width katakana count one byte each",
         QMCONV_PATH,
         UTF8,
         {{half_width + ".CFG", v201}},
         half_width + ".cfg",
         0,
         "",
         {{half_width + ".CFG", v300}}},
        {"a character without a Shift_JIS form counts its bytes",
         QMCONV_PATH,
         UTF8,
         {{yoshi + yoshi + yoshi + ".CFG", v201}},
         yoshi + yoshi + yoshi + ".cfg",
         0,
         "",
         {{yoshi + yoshi + yoshi + ".CFG", v300}}},
        {"a character without a Shift_JIS form counts its bytes",
         QMCONV_PATH,
         UTF8,
         {{yoshi + yoshi + yoshi + "A.CFG", v201}},
         yoshi + yoshi + yoshi + "a.cfg",
         2,
         bad_name(UTF8, yoshi + yoshi + yoshi + "A.CFG"),
         {{yoshi + yoshi + yoshi + "A.CFG", v201}}},
    };
    for (const NameCase& c : cases) expect_name_case(c);
}

// qmwide's work file lies in the source's directory: up to a '/', or a '\'
// that is a character of its own. The run takes over a file of its work
// file's name and leaves every other alone, so a file named "tmpfile.$$$"
// beside the source shows which directory the run found.
TEST(NameEncoding, QmwideFindsTheDirectoryAsTheLocaleSays) {
    const Bytes plain = "abc\n";
    const Bytes widened = widetest::model_widen_bytes(plain).out;
    const Bytes other = "not ours";
    const Bytes utf8_source = A_UTF8 + "\\memo.txt";                // ... 82 5C: read as Shift_JIS, 5C is a second byte
    const Bytes sjis_source = qmtest::to_cp932("表") + "memo.txt";  // 95 5C: a second byte in any locale
    const NameCase cases[] = {
        {"a '\\' after あ in UTF-8",
         QMWIDE_PATH,
         UTF8,
         {{utf8_source, plain}, {"tmpfile.$$$", other}},
         utf8_source,
         0,
         "",
         {{utf8_source, widened}, {"tmpfile.$$$", other}}},
        {"a '\\' after あ in UTF-8",
         QMWIDE_PATH,
         OTHER,
         {{utf8_source, plain}, {"tmpfile.$$$", other}},
         utf8_source,
         0,
         "",
         {{utf8_source, widened}}},
        {"a '\\' as the second byte of 表 in Shift_JIS",
         QMWIDE_PATH,
         UTF8,
         {{sjis_source, plain}, {"tmpfile.$$$", other}},
         sjis_source,
         0,
         "",
         {{sjis_source, widened}}},
    };
    for (const NameCase& c : cases) expect_name_case(c);
}
