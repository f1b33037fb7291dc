// The command line: usage text, argument checks and the name rules.
#include <gtest/gtest.h>

#include "cfg_fixture.h"
#include "converter/names.h"
#include "converter/version_header.h"

using namespace convtest;
using namespace qmconv;
using qmtest::ScratchDir;

namespace {

// Builds the expected usage text as bytes, not as source text: line() turns each entry into
// program output and ends it with a newline, so a "\n" written inside an entry yields a blank
// line.
Bytes usage_text() {
    const char* lines[] = {
        "《ペンリム》データ変換ツール QMCONV Version 2.0A",
        "このプログラムはオルバリス《ペンリム》のVersion 2.01以降で作成した",
        "データ・ファイルをVersion 3.00用に変換するためのものです。",
        "次のように入力して使用してください。\n",
        "qmconv filename.ext\n",
        "filenameにドライブやディレクトリを付加しないでください。\n",
        "カレント・ディレクトリのファイルにしか使用できません。\n",
        "ファイルの種類は拡張子(ext)によって判定されます。\n",
        "拡張子のタイプにより以下のファイルが変換できます。\n",
        "IDX : インデックス・ファイル",
        "  外字ファイル(拡張子USF)､画像インデックス・ファイル(拡張子GPI)､",
        "も同時に変換されます。\n",
        "CFG : 環境ファイル\n",
        "栞ファイルは変換できません。旧バージョンの栞ファイルは破棄してください。",
        // Then the options.
        "\nqmconv [オプション]... filename.ext",
        "  -n, --dry-run   ファイルを変更せずに、変換できるかどうかを調べます。",
        "  -b, --backup    元のファイルを filename.ext~ として残します。",
        "  -p, --preserve-timestamps",
        "                  元のファイルの更新日時とアクセス日時を残します。",
        "  -S, --suffix=SUFFIX",
        "                  -b で残すファイルの名前に ~ の代わりに SUFFIX を付けます。",
        "  -h, --help      この説明を表示します。",
        "  --version       バージョンを表示します。",
        "  --              これより後の引数はファイル名です。",
        // Then where names are limited.
        "\nfilenameのドットより前は12バイト(全角文字は2バイト)までです。",
        "長い名前のファイルは短い名前に変えて変換し、元の名前に戻してください。",
    };
    Bytes text;
    for (const char* l : lines) text += line(l);
    return text;
}

}  // namespace

TEST(FrontEnd, UsageAndArgumentCount) {
    ScratchDir dir;
    dir.write("A.CFG", cfg_v201());
    auto r = qmtest::run_program(QMCONV_PATH, {}, dir.path());
    EXPECT_EQ(r.out, usage_text());
    // The table's 26 entries give one newline each, and ten of them carry one more inside: 26 + 10
    // = 36. An entry lost or added shows here even if the expected text were changed along with
    // the program.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 36);
    // Literal CP932 bytes, so this check does not lean on the conversion usage_text() goes
    // through: A4 is the comma, 89 E6 the 画 after it.
    EXPECT_NE(r.out.find("\xA4\x89\xE6"), std::string::npos);  // the half-width comma of line 11
    EXPECT_EQ(r.status, 2);

    // B.CFG is not created, yet the expected message is about the count, not about a file that
    // cannot be found.
    r = qmtest::run_program(QMCONV_PATH, {"A.CFG", "B.CFG"}, dir.path());
    EXPECT_EQ(r.out, line("パラメータが多すぎます。") + abort_msg());
    EXPECT_EQ(r.status, 2);
    // The first argument alone would be convertible, so this shows that nothing is converted
    // before the count is checked.
    EXPECT_EQ(dir.read("A.CFG"), cfg_v201());
}

// Names the front end refuses: nothing is touched.
TEST(FrontEnd, RefusedNames) {
    // Each pair holds the argument and the upper-cased form the message shows. An empty argument
    // is a bad name, unlike no argument at all, which prints the usage.
    const std::pair<const char*, const char*> cases[] = {
        {"readme", "README"},       {"abcdefghijklm.cfg", "ABCDEFGHIJKLM.CFG"},  // first dot is the 14th character
        {"a.b.cfg", "A.B.CFG"},     {"a.", "A."},
        {"a.cf", "A.CF"},           {"a.id", "A.ID"},
        {"a.txt", "A.TXT"},         {"a.idy", "A.IDY"},
        {"sub/a.cfg", "SUB/A.CFG"}, {"", ""},
    };
    for (auto [arg, shown] : cases) {
        ScratchDir dir;
        dir.write("A.CFG", cfg_v201());
        auto r = qmtest::run_program(QMCONV_PATH, {arg}, dir.path());
        EXPECT_EQ(r.out, bad_name(shown)) << arg;
        EXPECT_EQ(r.status, 2) << arg;
        // Comparing the whole directory also catches a stray temporary or output file.
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"A.CFG", cfg_v201()}})) << arg;
    }
}

// Names that go on to a conversion: the extension's first three letters
// decide, in any case, and a name may begin with the dot.
TEST(FrontEnd, AcceptedNames) {
    // The first name has exactly 12 bytes before its dot, the longest allowed; RefusedNames holds
    // the 13-byte one.
    const char* names[] = {"abcdefghijkl.cfg", "a.CfG1", ".cfg"};
    for (const char* name : names) {
        ScratchDir dir;
        dir.write(name, cfg_v201());
        auto r = qmtest::run_program(QMCONV_PATH, {name}, dir.path());
        EXPECT_EQ(r.status, 0) << name << qmtest::from_cp932(r.out);
        // The result replaces the input under the name as typed, case included, with nothing left
        // beside it.
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{name, cfg_v300_of(cfg_v201())}})) << name;
    }
}

TEST(HeaderMatches, CaseNulAndLength) {
    // header_matches gets a pointer without a length, so every variant keeps the full size of the
    // header it was copied from.
    auto with = [](Bytes h) { return header_matches(reinterpret_cast<const std::uint8_t*>(h.data()), SIGNATURE_V201); };
    Bytes h = header_v201();
    EXPECT_TRUE(with(h));
    Bytes lower = h;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_TRUE(with(lower));
    Bytes digit = h;
    digit[41] = '3';  // "2.01" -> "2.31": digits are compared exactly
    EXPECT_FALSE(with(digit));
    Bytes no_nul = h;
    // A space and NUL differ by 0x20, the same bit as 'A' and 'a'; ignoring that bit in every byte
    // would wrongly accept this.
    no_nul[50] = ' ';
    EXPECT_FALSE(with(no_nul));
    Bytes punct = h;
    punct[42] = ',';  // '.' and ',' differ by 0x02, not by case
    EXPECT_FALSE(with(punct));
    Bytes high = h;
    // This is 0xCF, 'O' with the top bit set; a comparison of the low seven bits would take it for
    // 'O'.
    high[0] = static_cast<char>('O' + 0x80);
    EXPECT_FALSE(with(high));
    EXPECT_FALSE(with(header_v300()));
}
