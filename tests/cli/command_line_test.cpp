// What a user meets first, with the built programs: --help, --version,
// the options and "--", and messages in the encoding of the locale the
// program runs in.
#include <gtest/gtest.h>

#include <regex>

#include "qmtools_version.h"
#include "support/scratch.h"

using qmtest::RunResult;
using qmtest::ScratchDir;

namespace {

RunResult run(const char* program, const std::vector<std::string>& args, const ScratchDir& dir,
              const std::string& locale = "C") {
    return qmtest::run_program(program, args, dir.path(), locale);
}

std::string make_cfg(const ScratchDir& dir, const std::string& name) {
    EXPECT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"cfg", name}, dir.path()).status, 0);
    return dir.read(name);
}

}  // namespace

TEST(CommandLine, HelpIsTheUsageTextOnStdout) {
    ScratchDir dir;
    // qmconv: exactly the text it shows without an argument, but with success.
    const RunResult bare = run(QMCONV_PATH, {}, dir);
    const RunResult help = run(QMCONV_PATH, {"--help"}, dir);
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, bare.out);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 36);

    const RunResult wide = run(QMWIDE_PATH, {"--help"}, dir);
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(wide.err, "");
    EXPECT_NE(qmtest::from_cp932(wide.out).find("qmwide filename\n"), std::string::npos);
    EXPECT_NE(qmtest::from_cp932(wide.out).find("qmwide -- filename"), std::string::npos);
    EXPECT_TRUE(dir.files().empty());
}

// qmwide's usage text, line for line: nine lines as it always was, a blank
// line and the options (the converter's tests hold qmconv's).
TEST(CommandLine, QmwideUsageTextLineForLine) {
    ScratchDir dir;
    const RunResult wide = run(QMWIDE_PATH, {"--help"}, dir);
    EXPECT_EQ(qmtest::from_cp932(wide.out),
              "テキスト全角変換ツール QMWIDE\n"
              "このプログラムはShift_JISのテキスト・ファイルの半角文字(ASCIIと半角カナ)を\n"
              "すべて全角文字に変換するためのものです。\n\n"
              "次のように入力して使用してください。\n\n"
              "qmwide filename\n\n"
              "名前が-で始まるファイルは qmwide -- filename と入力してください。\n"
              "\n"
              "qmwide [オプション]... filename\n"
              "  -n, --dry-run   ファイルを変更せずに、変換できるかどうかを調べます。\n"
              "  -b, --backup    元のファイルを filename~ として残します。\n"
              "  -c, --stdout    ファイルを変更せずに、変換結果を標準出力に書き出します。\n"
              "                  filenameが - またはないときは、標準入力を変換します。\n"
              "                  リンクやFIFOも読めます。\n"
              "  -p, --preserve-timestamps\n"
              "                  元のファイルの更新日時とアクセス日時を残します。\n"
              "  -S, --suffix=SUFFIX\n"
              "                  -b で残すファイルの名前に ~ の代わりに SUFFIX を付けます。\n"
              "  -h, --help      この説明を表示します。\n"
              "  --version       バージョンを表示します。\n");
    EXPECT_EQ(std::count(wide.out.begin(), wide.out.end(), '\n'), 22);
}

// On Windows "/?" alone is the usage too, as --help gives it; elsewhere it
// is a name like any other (under the root directory, so qmconv refuses it).
TEST(CommandLine, SlashQuestionMarkAloneIsHelpOnWindows) {
    ScratchDir dir;
    for (const char* tool : {QMCONV_PATH, QMWIDE_PATH}) {
        const RunResult help = run(tool, {"--help"}, dir);
        const RunResult asked = run(tool, {"/?"}, dir);
#ifdef _WIN32
        EXPECT_EQ(asked.status, 0) << tool;
        EXPECT_EQ(asked.out, help.out) << tool;
        EXPECT_EQ(asked.err, "") << tool;
#else
        EXPECT_NE(asked.status, 0) << tool;
        EXPECT_NE(asked.out, help.out) << tool;
#endif
        const RunResult with_name = run(tool, {"/?", "a.cfg"}, dir);
        EXPECT_NE(with_name.status, 0) << tool;
        EXPECT_NE(with_name.out, help.out) << tool;
    }
    EXPECT_TRUE(dir.files().empty());
}

TEST(CommandLine, VersionIsOneLine) {
    ScratchDir dir;
    for (const char* tool : {"qmconv", "qmwide"}) {
        const RunResult r = run(std::string(tool) == "qmconv" ? QMCONV_PATH : QMWIDE_PATH, {"--version"}, dir);
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out, std::string(tool) + " (qmtools) " + QMTOOLS_VERSION + "\n");
        EXPECT_TRUE(std::regex_match(r.out, std::regex("qm(conv|wide) \\(qmtools\\) [0-9]+\\.[0-9]+\\.[0-9]+\n")));
    }
}

// The options count only as the sole argument; a first "--" is dropped and
// makes the next argument a name, whatever it looks like.
TEST(CommandLine, OptionsOnlyAloneAndDoubleDashEndsThem) {
    const std::string too_many_conv = qmtest::to_cp932("パラメータが多すぎます。\n処理を中止します。\n");
    const std::string too_many_wide = qmtest::to_cp932("パラメータが多すぎます\n");
    const std::string no_file_name = qmtest::to_cp932("ファイル名がありません\n");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {QMCONV_PATH, {"--help", "a.cfg"}, too_many_conv, 2},
        {QMCONV_PATH, {"a.cfg", "--version"}, too_many_conv, 2},
        {QMCONV_PATH, {"--", "a.cfg", "b.cfg"}, too_many_conv, 2},
        {QMWIDE_PATH, {"--help", "--version"}, too_many_wide, 2},
        {QMWIDE_PATH, {"--"}, no_file_name, 2},
        {QMWIDE_PATH, {"--", "a.txt", "b.txt"}, too_many_wide, 2},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const RunResult r = run(c.program, c.args, dir);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1 % c.args.size()];
        EXPECT_EQ(r.status, c.status);
    }

    ScratchDir dir;
    EXPECT_EQ(run(QMCONV_PATH, {"--"}, dir).out, run(QMCONV_PATH, {}, dir).out);  // no name: the usage text
    const std::string v201 = make_cfg(dir, "x.cfg");
    const std::string dashed = make_cfg(dir, "--x.cfg");
    EXPECT_EQ(run(QMCONV_PATH, {"--", "x.cfg"}, dir).status, 0);
    EXPECT_EQ(run(QMCONV_PATH, {"--", "--x.cfg"}, dir).status, 0);
    EXPECT_NE(dir.read("x.cfg"), v201);
    EXPECT_NE(dir.read("--x.cfg"), dashed);
    EXPECT_EQ(dir.read("x.cfg"), dir.read("--x.cfg"));

    // qmwide -- --help widens a file called --help; so does -- --version.
    for (const char* name : {"--help", "--version", "-x"}) {
        dir.write(name, "AB\r\n");
        const RunResult r = run(QMWIDE_PATH, {"--", name}, dir);
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(dir.read(name), qmtest::to_cp932("ＡＢ\r\n")) << name;
    }
}

// The programs pick the encoding from the locale they run in: UTF-8 where
// its character set is UTF-8, the catalogue's own bytes anywhere else.
#ifndef _WIN32  // the locale is POSIX's; Windows asks the console
TEST(CommandLine, MessagesFollowTheLocale) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {QMCONV_PATH, {}},
        {QMCONV_PATH, {"a.cfg", "b.cfg"}},
        {QMCONV_PATH, {"a.txt"}},
        {QMCONV_PATH, {"memo.cfg"}},  // already version 3.00
        {QMCONV_PATH, {"none.cfg"}},
        {QMWIDE_PATH, {}},
        {QMWIDE_PATH, {"--help"}},
        {QMWIDE_PATH, {"none.txt"}},
        {QMWIDE_PATH, {"tab.txt"}},
        {QMWIDE_PATH, {"-h"}},
        {QMCONV_PATH, {"-h"}},
        {QMWIDE_PATH, {"-n", "ok.txt"}},  // the dry run's line
        {QMCONV_PATH, {"-n", "m.cfg"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        make_cfg(dir, "memo.cfg");
        ASSERT_EQ(run(QMCONV_PATH, {"memo.cfg"}, dir).status, 0);
        dir.write("tab.txt", "A\tB");
        dir.write("ok.txt", "AB");
        make_cfg(dir, "m.cfg");
        const RunResult in_c = run(c.program, c.args, dir, "C");
        ASSERT_FALSE(in_c.out.empty());
        EXPECT_EQ(run(c.program, c.args, dir, "POSIX").out, in_c.out);
        const RunResult in_utf8 = run(c.program, c.args, dir, "C.UTF-8");
        EXPECT_EQ(in_utf8.out, qmtest::from_cp932(in_c.out));
        EXPECT_EQ(in_utf8.status, in_c.status);
        // The lines on standard error that say more (where a text stopped)
        // are ASCII and the name's own bytes, in every locale.
        EXPECT_EQ(in_utf8.err, in_c.err);
    }
}
#endif

// An option neither tool takes: one line that names it and one that
// points at --help (habits_test.cpp, UsageErrors, has the table).

// -b keeps a source replaced, and -c replaces nothing: together, in any
// spelling and order, they are a usage error, named in one line and
// pointed at --help on standard error (where -c puts messages); nothing is
// written or changed.
TEST(CommandLine, StdoutWithBackupIsAUsageError) {
    const std::vector<std::string> cases[] = {
        {"-c", "-b", "m.txt"},       {"-b", "-c", "m.txt"}, {"-cb", "m.txt"}, {"--stdout", "--backup", "m.txt"},
        {"-n", "-c", "-b", "m.txt"}, {"-c", "-b"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ScratchDir dir;
        dir.write("m.txt", "AB\r\n");
        const RunResult r = run(QMWIDE_PATH, args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "qmwide: options '-c' and '-b' do not go together\nTry 'qmwide --help' for more information.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.files(), (std::map<std::string, qmtest::Bytes>{{"m.txt", "AB\r\n"}}));
    }
}

// --help lists each option a tool takes, and only those.
TEST(CommandLine, HelpListsTheOptions) {
    ScratchDir dir;
    const std::string conv = qmtest::from_cp932(run(QMCONV_PATH, {"--help"}, dir).out);
    const std::string wide = qmtest::from_cp932(run(QMWIDE_PATH, {"--help"}, dir).out);
    for (const char* option :
         {"qmconv [オプション]... filename.ext\n", "-n, --dry-run", "-b, --backup", "-p, --preserve-timestamps",
          "-S, --suffix=SUFFIX", "-h, --help", "--version", "filename.ext~", "12バイト"})
        EXPECT_NE(conv.find(option), std::string::npos) << option;
    for (const char* option :
         {"qmwide [オプション]... filename\n", "-n, --dry-run", "-b, --backup", "-c, --stdout",
          "-p, --preserve-timestamps", "-S, --suffix=SUFFIX", "-h, --help", "--version", "filename~"})
        EXPECT_NE(wide.find(option), std::string::npos) << option;
    EXPECT_EQ(conv.find("--stdout"), std::string::npos);
}

// Options go before or after the name, alone or bundled, long or short.
TEST(CommandLine, OptionsInAnyOrder) {
    const std::string would_widen = qmtest::to_cp932("ソース・ファイル m.txt を変換できます\n");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-n", "m.txt"}, {"m.txt", "-n"}, {"m.txt", "--dry-run"}, {"-nb", "m.txt"}, {"-b", "m.txt", "-n"}}) {
        ScratchDir dir;
        dir.write("m.txt", "AB\r\n");
        const RunResult r = run(QMWIDE_PATH, args, dir);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, would_widen) << args[0];
        EXPECT_EQ(dir.files(), (std::map<std::string, qmtest::Bytes>{{"m.txt", "AB\r\n"}})) << args[0];
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-b", "memo.cfg"}, {"memo.cfg", "--backup"}}) {
        ScratchDir dir;
        const std::string v201 = make_cfg(dir, "memo.cfg");
        const RunResult r = run(QMCONV_PATH, args, dir);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(dir.read("memo.cfg~"), v201) << args[0];
        EXPECT_NE(dir.read("memo.cfg"), v201) << args[0];
    }
}

#ifndef _WIN32  // /dev/full
// A full standard output is a failed write, said on standard error.
TEST(CommandLine, AFullStandardOutputIsAFailedWrite) {
    // The shell that redirects the output is the build machine's, which the
    // emulator a cross build's programs run under cannot start.
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "the shell would run under the emulator";
    ScratchDir dir;
    dir.write("m.txt", "AB\r\n");
    const RunResult r = run("/bin/sh", {"-c", std::string("\"$0\" -c m.txt > /dev/full"), QMWIDE_PATH}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, qmtest::to_cp932("標準出力に書き込めません\n"));
    EXPECT_EQ(dir.files(), (std::map<std::string, qmtest::Bytes>{{"m.txt", "AB\r\n"}}));
}

// Messages and texts that cannot be written to standard output (full, or
// closed) fail the run as they fail GNU's tools: status 1, or 2 after a
// usage text, and one line on standard error that says why. A run that
// writes nothing there ends as it would.
TEST(CommandLine, AStandardOutputThatCannotBeWrittenFailsTheRun) {
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "the shell would run under the emulator";
    const std::string full = "No space left on device";
    const std::string closed = "Bad file descriptor";
    struct Case {
        const char* program;
        const char* args;
        const char* redirect;
        int status;
        std::string err_cause;  // empty: nothing on standard error
    };
    const Case cases[] = {
        {QMWIDE_PATH, "--help", "> /dev/full", 2, full},
        {QMCONV_PATH, "--help", "> /dev/full", 2, full},
        {QMWIDE_PATH, "--version", "> /dev/full", 1, full},
        {QMCONV_PATH, "--version", "> /dev/full", 1, full},
        {QMCONV_PATH, "-n memo.cfg", "> /dev/full", 1, full},
        {QMWIDE_PATH, "-n m.txt", "> /dev/full", 1, full},
        {QMCONV_PATH, "-n memo.cfg", ">&-", 1, closed},
        // A usage error stays one.
        {QMCONV_PATH, "", "> /dev/full", 2, full},
        {QMWIDE_PATH, "", "> /dev/full", 2, full},
        // A failed conversion stays one, its report lost.
        {QMCONV_PATH, "none.cfg", "> /dev/full", 1, full},
    };
    for (const Case& c : cases) {
        const std::string command = std::string("\"$0\" ") + c.args + " " + c.redirect;
        SCOPED_TRACE(command);
        ScratchDir dir;
        dir.write("m.txt", "AB\r\n");
        make_cfg(dir, "MEMO.CFG");
        const auto files = dir.files();
        const RunResult r = run("/bin/sh", {"-c", command, c.program}, dir);
        EXPECT_EQ(r.status, c.status);
        const std::string name = std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
        EXPECT_EQ(r.err, name + ": write error: " + c.err_cause + "\n");
        EXPECT_EQ(dir.files(), files);
    }
    // Nothing written: nothing failed, the closed output notwithstanding.
    ScratchDir dir;
    make_cfg(dir, "MEMO.CFG");
    const RunResult r = run("/bin/sh", {"-c", "\"$0\" memo.cfg >&-", QMCONV_PATH}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
#endif
