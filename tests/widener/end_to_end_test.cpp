// The built qmwide run in a scratch directory: what it prints, its exit
// status and every file it leaves, byte for byte.
#include <filesystem>
#include <gtest/gtest.h>

#include <thread>

#include "encoding_cases.h"
#include "kernel_param.h"
#include "support/dry_run.h"
#include "wide_fixture.h"

using namespace widetest;
using qmtest::ScratchDir;

namespace {

// The message texts are kept readable here, and run_case puts them through printed() before
// comparing. They stand at namespace scope because each Case holds only a pointer to one, which
// must stay valid while its table is in use.
const std::string NO_FILE_NAME = "ファイル名がありません";
const std::string TOO_MANY_PARAMS = "パラメータが多すぎます";
const std::string SOURCE_OPEN_FAILED = "ソース・ファイルがオープンできません";
const std::string WORKFILE_CREATE_FAILED = "ワーク・ファイルがつくれません";
const std::string EOF_AFTER_LEAD_BYTE = "全角第１バイトのあとにファイル・エンドがありました";
const std::string WIDEN_FAILED = "半角->全角変換エラー";
const std::string NOT_SHIFT_JIS = "Shift_JISのテキストではありません";
const std::string REPLACE_FAILED = "ソース・ファイルを更新できません";
const std::string READ_FAILED = "ソース・ファイルが読めません";
// A name as the messages show it: its own bytes; on Windows, where names
// are Unicode, in code page 932 (the output is redirected).
Bytes shown(const std::string& name) {
#ifdef _WIN32
    return qmtest::to_cp932(name);
#else
    return name;
#endif
}

// The dry run's line, with the name as typed.
Bytes would_widen(const std::string& name) {
    // The name is joined outside sj() because shown() already gives the bytes the program prints;
    // converting it a second time would garble a Japanese name.
    return sj("ソース・ファイル ") + shown(name) + sj(" を変換できます") + "\n";
}

// One run described by the whole directory before and after. `after` must list untouched files
// too, since run_case reports any file it doesn't find there. The last of `args` is taken as the
// source's name.
struct Case {
    const char* what;
    std::vector<std::string> args;
    Tree before;
    const std::string* message;  // nullptr: nothing printed
    int status;
    Tree after;
};

// Each case also as a dry run, against the real run.
void run_case(const std::string& program, const Case& c) {
    // Checks the dry run first, then makes a real run in a directory of its own and compares
    // standard output, standard error, status and the files left.
    SCOPED_TRACE(c.what);
    // Without arguments this is an empty name, which no `before` tree holds, so nothing is
    // expected on standard error.
    const std::string typed = c.args.empty() ? "" : c.args.back();
    qmtest::expect_dry_run_like_real(
        program, c.args, [&](const ScratchDir& d) { write_tree(d, c.before); }, would_widen(typed));
    ScratchDir dir;
    write_tree(dir, c.before);
    qmtest::RunResult r = qmtest::run_program(program, c.args, dir.path());
    // A null message means that standard output must stay empty. The decoded text is only there to
    // make a mismatch readable.
    EXPECT_EQ(r.out, c.message ? printed(*c.message) : Bytes()) << qmtest::from_cp932(r.out);
    // Where the text stopped, or what it left out after its end, on
    // standard error (the dry run says the same, above).
    EXPECT_EQ(r.err, c.before.count(typed) ? widetest::model_notes(shown(typed), c.before.at(typed)) : "");
    EXPECT_EQ(r.status, c.status);
    const Tree left = tree_of(dir.path());
    EXPECT_EQ(left.size(), c.after.size());
    // The trees are compared in both directions: this loop finds missing or altered files, the
    // last one finds extra files such as a forgotten work file. A missing file is reported and
    // skipped, so the rest are still compared.
    for (const auto& [name, bytes] : c.after) {
        auto it = left.find(name);
        if (it == left.end()) {
            ADD_FAILURE() << name << " is missing";
            continue;
        }
        EXPECT_EQ(qmtest::hex(it->second, 200), qmtest::hex(bytes, 200)) << name;
    }
    for (const auto& [name, bytes] : left) EXPECT_TRUE(c.after.count(name)) << name << " was left behind";
}

const Bytes KANJI = sj("日本語");

// Each test on qmwide as shipped and on each kernel pinned.
class Qmwide : public ProgramOnEachKernel {};

}  // namespace

// The list starts with the shipped program and goes on with one pinned entry per kernel, so every
// TEST_P below runs once for each. The fixture's SetUp skips kernels the processor lacks.
INSTANTIATE_TEST_SUITE_P(EachKernel, Qmwide, ::testing::ValuesIn(program_kernels()), program_kernel_name);

// CR is dropped wherever it stands, LF is written as CR LF, and Ctrl-Z ends the text unwritten. So
// A CR CR LF B becomes Ａ CR LF Ｂ, and the tab and stray lead byte after a Ctrl-Z do no harm
// because they are never widened.
TEST_P(Qmwide, TextTranslations) {
    // CR is dropped even between the bytes of a pair. In 83 0D 0A 41 the lead byte 83 pairs with
    // the LF, which is still written as 0D 0A, giving 83 0D 0A 82 60. In 41 83 0D 1A the CR goes
    // too, so 83 meets the end of the text and the run is refused.
    const Case cases[] = {
        {"CR LF", {"m.txt"}, {{"m.txt", "ABC\r\n"}}, nullptr, 0, {{"m.txt", "\x82\x60\x82\x61\x82\x62\r\n"}}},
        {"bare LF", {"m.txt"}, {{"m.txt", "A\nB\n"}}, nullptr, 0, {{"m.txt", sj("Ａ\r\nＢ\r\n")}}},
        {"bare CR", {"m.txt"}, {{"m.txt", "A\rB\r"}}, nullptr, 0, {{"m.txt", sj("ＡＢ")}}},
        {"CR CR LF", {"m.txt"}, {{"m.txt", "A\r\r\nB"}}, nullptr, 0, {{"m.txt", sj("Ａ\r\nＢ")}}},
        {"Ctrl-Z at the end", {"m.txt"}, {{"m.txt", "AB\r\n\x1A"}}, nullptr, 0, {{"m.txt", sj("ＡＢ\r\n")}}},
        {"Ctrl-Z in the middle, bad bytes after it",
         {"m.txt"},
         {{"m.txt",
           "A\x1A"
           "B\t\x83"}},
         nullptr,
         0,
         {{"m.txt", sj("Ａ")}}},
        {"Ctrl-Z padding after the mark",
         {"m.txt"},
         {{"m.txt", "AB\x1A\x1A\x1A"}},
         nullptr,
         0,
         {{"m.txt", sj("ＡＢ")}}},
        {"empty", {"m.txt"}, {{"m.txt", ""}}, nullptr, 0, {{"m.txt", ""}}},
        {"Ctrl-Z first",
         {"m.txt"},
         {{"m.txt",
           "\x1A"
           "ABC"}},
         nullptr,
         0,
         {{"m.txt", ""}}},
        {"two-byte text passes through",
         {"m.txt"},
         {{"m.txt", KANJI + "\n" + KANJI + "\r\n"}},
         nullptr,
         0,
         {{"m.txt", KANJI + "\r\n" + KANJI + "\r\n"}}},
        {"space, digits and the JIS Roman choices",
         {"m.txt"},
         {{"m.txt", " 09\\~\"'`-"}},
         nullptr,
         0,
         {{"m.txt", sj("　０９￥￣”’‘－")}}},
        {"half-width kana and sound marks",
         {"m.txt"},
         {{"m.txt", sj("ｶﾞﾊﾟ｡｢ｧｰﾝ")}},
         nullptr,
         0,
         {{"m.txt", sj("カ゛ハ゜。「ァーン")}}},
        {"lead byte before CR LF takes the LF",
         {"m.txt"},
         {{"m.txt", "\x83\r\nA"}},
         nullptr,
         0,
         {{"m.txt", "\x83\r\n\x82\x60"}}},
        {"a trail byte is not tested",
         {"m.txt"},
         {{"m.txt", "\x83/\x81\x09"}},
         nullptr,
         0,
         {{"m.txt", "\x83/\x81\x09"}}},
        {"lead byte at the end", {"m.txt"}, {{"m.txt", "A\x83"}}, &EOF_AFTER_LEAD_BYTE, 1, {{"m.txt", "A\x83"}}},
        {"lead byte before Ctrl-Z",
         {"m.txt"},
         {{"m.txt",
           "A\x83\r\x1A"
           "B"}},
         &EOF_AFTER_LEAD_BYTE,
         1,
         {{"m.txt",
           "A\x83\r\x1A"
           "B"}}},
    };
    for (const Case& c : cases) run_case(program(), c);
}

TEST_P(Qmwide, BytesWithoutAFullWidthFormStopTheRun) {
    // Besides control characters these are the bytes just outside the code page 932 ranges: 80
    // lies below the first lead byte 81, A0 between 9F and the kana from A1, and FD to FF above
    // the last lead byte FC.
    for (const char bad : {'\t', '\0', '\x1B', '\x7F', '\x80', '\xA0', '\xFD', '\xFE', '\xFF'}) {
        // The good line in front makes the failure come after some text has been widened, and the
        // source must still keep its old bytes. The count constructor is needed for the NUL, which
        // would end a C string.
        const Bytes text = "AB\r\n" + std::string(1, bad) + "C";
        run_case(program(), {"bad byte", {"m.txt"}, {{"m.txt", text}}, &WIDEN_FAILED, 1, {{"m.txt", text}}});
    }
}

// A text that is plainly UTF-8 is refused and left as it was, as is a
// UTF-16 text (its 0x00, 0xFE and 0xFF bytes have no full-width form);
// Shift_JIS texts that merely hold UTF-8-like pairs are widened.
TEST_P(Qmwide, TextsInOtherEncodings) {
    for (const EncodingCase& e : encoding_cases()) {
        const Tree before{{"m.txt", e.text}};
        switch (e.end) {
        case qmwide::WidenEnd::text_end:
            // The table gives only how a text ends, so the expected bytes come from the model.
            run_case(program(), {e.what, {"m.txt"}, before, nullptr, 0, {{"m.txt", model_widen(e.text).out}}});
            break;
        case qmwide::WidenEnd::not_shift_jis:
            // A refused text leaves the directory as it was, hence `before` serves as the expected
            // result too.
            run_case(program(), {e.what, {"m.txt"}, before, &NOT_SHIFT_JIS, 1, before});
            break;
        case qmwide::WidenEnd::no_full_width:
            run_case(program(), {e.what, {"m.txt"}, before, &WIDEN_FAILED, 1, before});
            break;
        default:
            // An ending added to the table without a branch here fails the test instead of passing
            // unchecked.
            ADD_FAILURE() << e.what << ": no case ends so";
        }
    }
}

TEST_P(Qmwide, WorkFileLiesInTheSourcesDirectory) {
#ifdef _WIN32
    // Names are Unicode there, whose ソ holds no 0x5C: a Japanese name all the same.
    const Bytes sofuto = "ソフト";
    const Bytes so = "ソ.txt";
#else
    const Bytes sofuto = sj("ソフト");  // 83 5C ...: the 0x5C is no separator
    const Bytes so = sj("ソ.txt");
#endif
    // Creating the work file over a source of the same name would destroy the text before it was
    // read, so that is refused. The path through doc/.. shows that comparing spellings isn't
    // enough; doc/x is there only so that doc exists.
    const Case cases[] = {
        {"subdirectory",
         {"doc/m.txt"},
         {{"doc/m.txt", "A\n"}, {"m.txt", "x"}},
         nullptr,
         0,
         {{"doc/m.txt", sj("Ａ\r\n")}, {"m.txt", "x"}}},
        {"failure in a subdirectory", {"doc/m.txt"}, {{"doc/m.txt", "A\t"}}, &WIDEN_FAILED, 1, {{"doc/m.txt", "A\t"}}},
        {"a two-byte character ending in 0x5C",
         {sofuto + "/" + so},
         {{sofuto + "/" + so, "A"}},
         nullptr,
         0,
         {{sofuto + "/" + so, sj("Ａ")}}},
        {"existing tmpfile.$$$ is overwritten",
         {"m.txt"},
         {{"m.txt", "A"}, {"tmpfile.$$$", "old work"}},
         nullptr,
         0,
         {{"m.txt", sj("Ａ")}}},
        {"tmpfile.$$$ in another directory stays",
         {"doc/m.txt"},
         {{"doc/m.txt", "A"}, {"tmpfile.$$$", "w"}},
         nullptr,
         0,
         {{"doc/m.txt", sj("Ａ")}, {"tmpfile.$$$", "w"}}},
        {"source named tmpfile.$$$",
         {"tmpfile.$$$"},
         {{"tmpfile.$$$", "A"}},
         &WORKFILE_CREATE_FAILED,
         1,
         {{"tmpfile.$$$", "A"}}},
        {"source named tmpfile.$$$ in a subdirectory",
         {"doc/tmpfile.$$$"},
         {{"doc/tmpfile.$$$", "A"}},
         &WORKFILE_CREATE_FAILED,
         1,
         {{"doc/tmpfile.$$$", "A"}}},
        {"source reached by another name",
         {"./doc/../tmpfile.$$$"},
         {{"tmpfile.$$$", "A"}, {"doc/x", ""}},
         &WORKFILE_CREATE_FAILED,
         1,
         {{"tmpfile.$$$", "A"}, {"doc/x", ""}}},
    };
    for (const Case& c : cases) run_case(program(), c);
}

TEST_P(Qmwide, ArgumentsAndSourcesThatCannotBeRead) {
    // Wrong usage ends with status 2, a source that can't be opened with 1. The m.txt beside them
    // must stay unwidened, even when nodir/m.txt is asked for.
    const Case cases[] = {
        {"no argument", {}, {{"m.txt", "A"}}, &NO_FILE_NAME, 2, {{"m.txt", "A"}}},
        {"two arguments", {"m.txt", "m.txt"}, {{"m.txt", "A"}}, &TOO_MANY_PARAMS, 2, {{"m.txt", "A"}}},
        {"missing source", {"none.txt"}, {{"m.txt", "A"}}, &SOURCE_OPEN_FAILED, 1, {{"m.txt", "A"}}},
        {"a directory as source", {"doc"}, {{"doc/m.txt", "A"}}, &SOURCE_OPEN_FAILED, 1, {{"doc/m.txt", "A"}}},
        {"a directory with a slash", {"doc/"}, {{"doc/m.txt", "A"}}, &SOURCE_OPEN_FAILED, 1, {{"doc/m.txt", "A"}}},
        {"no directory", {"nodir/m.txt"}, {{"m.txt", "A"}}, &SOURCE_OPEN_FAILED, 1, {{"m.txt", "A"}}},
    };
    for (const Case& c : cases) run_case(program(), c);
}

TEST_P(Qmwide, ReadOnlySourceIsNotReplaced) {
    // The owner-write bit decides, so this holds for root too.
    ScratchDir dir;
    dir.write("m.txt", "ABC\r\n", 0444);
    qmtest::RunResult r = qmtest::run_program(program(), {"m.txt"}, dir.path());
    EXPECT_EQ(r.out, printed(REPLACE_FAILED));
    EXPECT_EQ(r.status, 1);
    // The listing covers the whole directory, so this also shows that no work file stayed behind.
    EXPECT_EQ(dir.files(), (Tree{{"m.txt", "ABC\r\n"}}));
    EXPECT_EQ(dir.mode("m.txt"), 0444U);
}

#ifndef _WIN32  // Windows keeps no permission bits
// The widened text arrives as a new file put in the source's place, so the bits have to be carried
// over to it. Two different modes are used so that one fixed default can't satisfy both.
TEST_P(Qmwide, RewrittenFileKeepsThePermissionBits) {
    ScratchDir dir;
    dir.write("m.txt", "A", 0640);
    dir.write("x.sh", "B", 0750);
    EXPECT_EQ(qmtest::run_program(program(), {"m.txt"}, dir.path()).status, 0);
    EXPECT_EQ(qmtest::run_program(program(), {"x.sh"}, dir.path()).status, 0);
    EXPECT_EQ(dir.mode("m.txt"), 0640U);
    EXPECT_EQ(dir.mode("x.sh"), 0750U);
    EXPECT_EQ(dir.files(), (Tree{{"m.txt", sj("Ａ")}, {"x.sh", sj("Ｂ")}}));
}
#endif

TEST_P(Qmwide, HardLinkToTheWorkFileIsRefused) {
    ScratchDir dir;
    dir.write("tmpfile.$$$", "A");
    // Both names now lead to one file, though the paths have nothing in common: only the file's
    // identity can reveal that writing the work file would overwrite the source.
    std::filesystem::create_hard_link(dir / "tmpfile.$$$", dir / "m.txt");
    qmtest::RunResult r = qmtest::run_program(program(), {"m.txt"}, dir.path());
    EXPECT_EQ(r.out, printed(WORKFILE_CREATE_FAILED));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), (Tree{{"m.txt", "A"}, {"tmpfile.$$$", "A"}}));
}

TEST_P(Qmwide, ParallelRunsInOneDirectoryTakeTurns) {
    // Many threads forking at once: the user-mode emulator can deadlock there.
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "forks from many threads at once under the emulator";
    // All share tmpfile.$$$; without the directory lock one run's work file
    // would be removed under another's feet.
    constexpr int RUNS = 12;
    ScratchDir dir;
    const Bytes text = mixed_text(3000);
    Tree expected;
    // The number at the end makes each text unique, so output that landed under another run's name
    // would be noticed.
    for (int i = 0; i < RUNS; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        dir.write(name, text + std::to_string(i));
        expected[name] = model_widen(text + std::to_string(i)).out;
    }
    // Sized before any thread starts: each thread writes only its own element and the vector never
    // moves, so no lock is needed.
    std::vector<qmtest::RunResult> results(RUNS);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // `i` is copied because the loop goes on changing it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back(
            [&, i] { results[i] = qmtest::run_program(program(), {"f" + std::to_string(i) + ".txt"}, dir.path()); });
    }
    for (auto& t : threads) t.join();
    // Every run must succeed silently, so one that finds the directory locked has to wait, not
    // give up.
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].status, 0) << i << ": " << qmtest::from_cp932(results[i].out);
        EXPECT_EQ(results[i].out, "") << i;
    }
    const Tree left = dir.files();
    // A leftover work file would make this 13 instead of 12.
    EXPECT_EQ(left.size(), expected.size()) << summary(left);
    // The count is tested first because at() throws for a missing name.
    for (const auto& [name, bytes] : expected) EXPECT_TRUE(left.count(name) && left.at(name) == bytes) << name;
}
