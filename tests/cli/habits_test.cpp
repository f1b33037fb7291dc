// What people bring from other tools, through the built programs: the name
// typed is the file converted, lines that point at the fault, one-line
// usage errors, -p, -S, qmwide -c on what cat reads, qmsample --help.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/scratch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using qmtest::Bytes;
using qmtest::RunResult;
using qmtest::ScratchDir;

namespace {

RunResult run(const char* program, const std::vector<std::string>& args, const ScratchDir& dir,
              const std::string& locale = "C") {
    return qmtest::run_program(program, args, dir.path(), locale);
}

Bytes make_cfg(const ScratchDir& dir, const std::string& name) {
    EXPECT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"cfg", name}, dir.path()).status, 0);
    return dir.read(name);
}

Bytes sj(const std::string& utf8) { return qmtest::to_cp932(utf8); }

const Bytes WIDEN_FAILED = sj("半角->全角変換エラー\n");
const Bytes WIDE_REPLACE_FAILED = sj("ソース・ファイルを更新できません\n");
const Bytes WIDE_OPEN_FAILED = sj("ソース・ファイルがオープンできません\n");

// What a UTF-8 locale shows of `sjis`, lines a C locale shows: the
// catalogue's lines in UTF-8, the lines that point at a fault as they are
// (ASCII, and the name's own bytes).
Bytes in_utf8_locale(const Bytes& sjis) {
    Bytes shown;
    std::size_t at = 0;
    while (at < sjis.size()) {
        const std::size_t end = std::min(sjis.find('\n', at), sjis.size() - 1) + 1;
        const Bytes line = sjis.substr(at, end - at);
        shown += line.rfind("qmwide: ", 0) == 0 ? line : qmtest::from_cp932(line);
        at = end;
    }
    return shown;
}

}  // namespace

// With two files whose names differ only in case, the one typed is
// converted; only a name that no entry has exactly is looked up ignoring
// case, as before (one match, else the open failure).
TEST(TypedName, IsTheFileConverted) {
    if (!qmtest::CASE_DISTINCT_NAMES) GTEST_SKIP() << "the directory cannot hold both spellings";
    struct Case {
        std::vector<std::string> present;
        const char* typed;
        const char* converted;  // null: none
    };
    const Case cases[] = {
        {{"memo.cfg", "MEMO.CFG"}, "memo.cfg", "memo.cfg"},
        {{"memo.cfg", "MEMO.CFG"}, "MEMO.CFG", "MEMO.CFG"},
        {{"memo.cfg", "Memo.Cfg"}, "memo.cfg", "memo.cfg"},
        {{"memo.cfg", "Memo.Cfg"}, "Memo.Cfg", "Memo.Cfg"},
        {{"memo.cfg", "Memo.Cfg"}, "MEMO.CFG", nullptr},  // none as typed, two ignoring case
        {{"Memo.Cfg"}, "memo.cfg", "Memo.Cfg"},           // none as typed, one ignoring case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScratchDir dir;
        std::map<std::string, Bytes> before;
        for (const std::string& name : c.present) before[name] = make_cfg(dir, name);
        const RunResult r = run(QMCONV_PATH, {c.typed}, dir);
        EXPECT_EQ(r.status, c.converted ? 0 : 1);
        EXPECT_EQ(r.out, c.converted ? "" : sj("ファイル MEMO.CFG はオープンできません。\n処理を中止します。\n"));
        for (const auto& [name, bytes] : before) {
            const bool changed = c.converted != nullptr && name == c.converted;
            EXPECT_EQ(dir.read(name) != bytes, changed) << name;
        }
    }
}

// A second line, on standard error, says where the text stopped or what it
// left out: ASCII, with the name as typed (its own bytes, in any locale).
TEST(PointingLines, SayWhereTheTextStopped) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string name;  // the file written, with `text`
        Bytes text;
        Bytes out;
        std::string err;
        int status;
        bool on_stdin = false;
    };
    const Bytes tabbed = "AB\nCD\n\tE";
    const Case cases[] = {
        {"a tab",
         {"notes.txt"},
         "notes.txt",
         tabbed,
         WIDEN_FAILED,
         "qmwide: notes.txt: byte 6 (line 3): 0x09 has no full-width form\n",
         1},
        {"a tab, dry run",
         {"-n", "notes.txt"},
         "notes.txt",
         tabbed,
         WIDEN_FAILED,
         "qmwide: notes.txt: byte 6 (line 3): 0x09 has no full-width form\n",
         1},
        {"a tab, to standard output",
         {"-c", "notes.txt"},
         "notes.txt",
         tabbed,
         "",
         WIDEN_FAILED + "qmwide: notes.txt: byte 6 (line 3): 0x09 has no full-width form\n",
         1},
        {"a tab on standard input: no second look, no line",
         {"-c"},
         "",
         tabbed,
         "",
         WIDEN_FAILED + "qmwide: -: byte 6: 0x09 has no full-width form\n",
         1,
         true},
        {"a control byte in a directory, CR LF lines",
         {"doc/n.txt"},
         "doc/n.txt",
         "A\r\nB\r\n\x7F",
         WIDEN_FAILED,
         "qmwide: doc/n.txt: byte 6 (line 3): 0x7F has no full-width form\n",
         1},
#ifndef _WIN32  // names are the user's bytes on POSIX
        {"a Shift_JIS name",
         {sj("メモ.txt")},
         sj("メモ.txt"),
         "\x80",
         WIDEN_FAILED,
         "qmwide: " + sj("メモ.txt") + ": byte 0 (line 1): 0x80 has no full-width form\n",
         1},
#endif
        {"bytes after the end-of-text mark",
         {"z.txt"},
         "z.txt",
         "AB\x1A"
         "xyz\x1A",
         "",
         "qmwide: z.txt: 4 bytes after the end-of-text mark at byte 2 were left out\n",
         0},
        {"one byte after it",
         {"z.txt"},
         "z.txt",
         "A\x1A"
         "b",
         "",
         "qmwide: z.txt: 1 byte after the end-of-text mark at byte 1 was left out\n",
         0},
        {"after it, dry run: the same and the line naming the file",
         {"-n", "z.txt"},
         "z.txt",
         "AB\x1A"
         "xyz",
         sj("ソース・ファイル z.txt を変換できます\n"),
         "qmwide: z.txt: 3 bytes after the end-of-text mark at byte 2 were left out\n",
         0},
        {"after it, to standard output",
         {"-c", "z.txt"},
         "z.txt",
         "AB\x1A"
         "xyz",
         sj("ＡＢ"),
         "qmwide: z.txt: 3 bytes after the end-of-text mark at byte 2 were left out\n",
         0},
        {"Ctrl-Z padding alone is not worth a word", {"p.txt"}, "p.txt", "AB\x1A\x1A\x1A", "", "", 0},
        {"a lead byte before the mark: the message alone",
         {"l.txt"},
         "l.txt",
         "A\x83\x1A"
         "B",
         sj("全角第１バイトのあとにファイル・エンドがありました\n"),
         "",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32  // the console decides there, not the locale
        for (const char* locale : {"C"}) {
#else
        for (const char* locale : {"C", "C.UTF-8"}) {
#endif
            ScratchDir dir;
            if (!c.name.empty()) {
                const std::size_t slash = c.name.find('/');
                if (slash != std::string::npos) {
                    ASSERT_TRUE(std::filesystem::create_directory(dir / c.name.substr(0, slash)));
                }
                dir.write(c.name, c.text);
            }
            const RunResult r = c.on_stdin
                                    ? qmtest::run_program_with_input(QMWIDE_PATH, c.args, dir.path(), c.text, locale)
                                    : run(QMWIDE_PATH, c.args, dir, locale);
            EXPECT_EQ(r.status, c.status);
            const bool utf8 = std::string(locale) != "C";
            EXPECT_EQ(r.err, utf8 ? in_utf8_locale(c.err) : c.err) << locale;
            // With -c standard output holds the text, in no locale's encoding.
            const bool text_out = std::find(c.args.begin(), c.args.end(), "-c") != c.args.end();
            EXPECT_EQ(r.out, utf8 && !text_out ? in_utf8_locale(c.out) : c.out) << locale;
        }
    }
}

// A second -b: the backup in the way is named, in both tools; the file and
// the backup stay as they were.
TEST(PointingLines, TheBackupInTheWayIsNamed) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string backup;  // the name in the way
        Bytes out;
    };
    const Bytes conv_refused = sj("ファイル MEMO.CFG は更新できません。\n処理を中止します。\n");
    const Case cases[] = {
        {QMWIDE_PATH, {"-b", "m.txt"}, "m.txt~", WIDE_REPLACE_FAILED},
        {QMWIDE_PATH, {"-b", "-S", ".orig", "m.txt"}, "m.txt.orig", WIDE_REPLACE_FAILED},
        {QMWIDE_PATH, {"-nb", "m.txt"}, "m.txt~", WIDE_REPLACE_FAILED},
        {QMCONV_PATH, {"-b", "memo.cfg"}, "memo.cfg~", conv_refused},
        {QMCONV_PATH, {"-b", "--suffix=.bak", "memo.cfg"}, "memo.cfg.bak", conv_refused},
        {QMCONV_PATH, {"-n", "-b", "memo.cfg"}, "memo.cfg~", conv_refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ScratchDir dir;
        dir.write("m.txt", "AB");
        make_cfg(dir, "memo.cfg");
        dir.write(c.backup, "in the way");
        const auto before = dir.files();
        const RunResult r = run(c.program, c.args, dir);
        const std::string tool = std::string(c.program) == QMCONV_PATH ? "qmconv" : "qmwide";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, tool + ": " + c.backup + " exists\n");
        EXPECT_TRUE(dir.files() == before);
    }
    // A set: the member whose backup's name is taken.
    ScratchDir dir;
    ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"index", "MEMO", "2"}, dir.path()).status, 0);
    dir.write("MEMO.USF~", "in the way");
    const auto before = dir.files();
    const RunResult r = run(QMCONV_PATH, {"-b", "memo.idx"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, sj("ファイル MEMO.USF は更新できません。\n処理を中止します。\n"));
    EXPECT_EQ(r.err, "qmconv: MEMO.USF~ exists\n");
    EXPECT_TRUE(dir.files() == before);
}

// Every usage error is one line that names it and one that points at
// --help, on standard error, exit status 2, as GNU tools have it; nothing
// is touched and standard output stays empty.
TEST(UsageErrors, OneLineAndAPointerToHelp) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string said;  // the first line, without the program's name
    };
    const Case cases[] = {
        {QMCONV_PATH, {"-x", "memo.cfg"}, "unknown option '-x'"},
        {QMCONV_PATH, {"--dry", "memo.cfg"}, "unknown option '--dry'"},
        {QMCONV_PATH, {"-c", "memo.cfg"}, "unknown option '-c'"},  // qmwide's alone
        {QMCONV_PATH, {"--backup=yes", "memo.cfg"}, "unknown option '--backup=yes'"},
        {QMCONV_PATH, {"memo.cfg", "-S"}, "option '-S' needs a value"},
        {QMCONV_PATH, {"-b", "memo.cfg", "--suffix"}, "option '--suffix' needs a value"},
        {QMCONV_PATH,
         {"-b", "-S", "", "memo.cfg"},
         "invalid suffix '': the backup must be named in the file's own directory"},
        {QMCONV_PATH,
         {"-b", "--suffix=/x", "memo.cfg"},
         "invalid suffix '/x': the backup must be named in the file's own directory"},
        {QMCONV_PATH, {"-bS.", "memo.cfg"}, "invalid suffix '.': the backup must be named in the file's own directory"},
        {QMCONV_PATH,
         {"-bS", "..", "memo.cfg"},
         "invalid suffix '..': the backup must be named in the file's own directory"},
        {QMWIDE_PATH, {"m.txt", "--bogus"}, "unknown option '--bogus'"},
        {QMWIDE_PATH, {"-nq", "m.txt"}, "unknown option '-q'"},
        {QMWIDE_PATH, {"--backup=yes", "m.txt"}, "unknown option '--backup=yes'"},
        {QMWIDE_PATH, {"-c", "-x", "m.txt"}, "unknown option '-x'"},
        {QMWIDE_PATH, {"m.txt", "-S"}, "option '-S' needs a value"},
        {QMWIDE_PATH,
         {"-b", "-S", "d/", "m.txt"},
         "invalid suffix 'd/': the backup must be named in the file's own directory"},
        {QMWIDE_PATH, {"-"}, "'-' means standard input only with -c (a file named - is ./-)"},
        {QMWIDE_PATH, {"-n", "--", "-"}, "'-' means standard input only with -c (a file named - is ./-)"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "] ";
        SCOPED_TRACE(what);
        ScratchDir dir;
        const Bytes v201 = make_cfg(dir, "memo.cfg");
        dir.write("m.txt", "AB\r\n");
        const std::string tool = std::string(c.program) == QMCONV_PATH ? "qmconv" : "qmwide";
        const RunResult r = run(c.program, c.args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, tool + ": " + c.said + "\nTry '" + tool + " --help' for more information.\n");
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"memo.cfg", v201}, {"m.txt", "AB\r\n"}}));
    }
}

// -h is --help, alone; beside a name it is too many parameters, as --help
// is. qmsample --help prints its usage and succeeds.
TEST(UsageErrors, DashHIsHelp) {
    ScratchDir dir;
    for (const char* tool : {QMCONV_PATH, QMWIDE_PATH}) {
        const RunResult help = run(tool, {"--help"}, dir);
        const RunResult h = run(tool, {"-h"}, dir);
        EXPECT_EQ(h.status, 0) << tool;
        EXPECT_EQ(h.out, help.out) << tool;
        EXPECT_EQ(h.err, "") << tool;
        EXPECT_EQ(run(tool, {"-h", "x.txt"}, dir).out, run(tool, {"--help", "x.txt"}, dir).out) << tool;
    }
    for (const char* asked : {"--help", "-h"}) {
        const RunResult r = run(QMSAMPLE_PATH, {asked}, dir);
        EXPECT_EQ(r.status, 0) << asked;
        EXPECT_EQ(r.out.rfind("usage: qmsample cfg NAME", 0), 0U) << asked;  // CR LF line ends on Windows
        EXPECT_NE(r.out.find("qmsample kanji NAME BYTES"), std::string::npos) << asked;
        EXPECT_EQ(r.err, "") << asked;
    }
    EXPECT_TRUE(dir.files().empty());
}

// -S names the backups of both tools, one suffix for each member of a set;
// nothing takes the tilde then.
TEST(Habits, SuffixNamesTheBackups) {
    {
        ScratchDir dir;
        dir.write("m.txt", "AB");
        const RunResult r = run(QMWIDE_PATH, {"-b", "--suffix", ".orig", "m.txt"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"m.txt", sj("ＡＢ")}, {"m.txt.orig", "AB"}}));
    }
    ScratchDir dir;
    ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"index", "MEMO", "2"}, dir.path()).status, 0);
    const auto before = dir.files();
    const RunResult r = run(QMCONV_PATH, {"-b", "-S.bak", "memo.idx"}, dir);
    EXPECT_EQ(r.status, 0);
    const auto after = dir.files();
    EXPECT_EQ(after.size(), before.size() + 3);
    for (const char* member : {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}) {
        ASSERT_TRUE(after.count(std::string(member) + ".bak")) << member;
        EXPECT_TRUE(after.at(std::string(member) + ".bak") == before.at(member)) << member;
        EXPECT_FALSE(after.at(member) == before.at(member)) << member;
        EXPECT_FALSE(after.count(std::string(member) + "~")) << member;
    }
}

#ifndef _WIN32  // the times and the kinds of file here are POSIX's
namespace {

struct Times {
    struct timespec atime;
    struct timespec mtime;
};

void set_times(const ScratchDir& dir, const std::string& name, const Times& t) {
    const struct timespec both[2] = {t.atime, t.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), both, 0), 0);
}

bool has_times(const ScratchDir& dir, const std::string& name, const Times& t) {
    struct stat st {};
    if (::stat((dir / name).c_str(), &st) != 0) return false;
    return st.st_atim.tv_sec == t.atime.tv_sec && st.st_atim.tv_nsec == t.atime.tv_nsec &&
           st.st_mtim.tv_sec == t.mtime.tv_sec && st.st_mtim.tv_nsec == t.mtime.tv_nsec;
}

}  // namespace

// -p: each result keeps its own source's access and modification times,
// each member of a set its own; without it the results are new files.
TEST(Habits, PreserveTimestampsKeepsEachSourcesTimes) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> results;
        bool preserved;
    };
    const Case cases[] = {
        {QMWIDE_PATH, {"-p", "m.txt"}, {"m.txt"}, true},
        {QMWIDE_PATH, {"--preserve-timestamps", "-b", "m.txt"}, {"m.txt"}, true},
        {QMWIDE_PATH, {"m.txt"}, {"m.txt"}, false},
        {QMCONV_PATH, {"-p", "memo.cfg"}, {"memo.cfg"}, true},
        {QMCONV_PATH, {"memo.cfg"}, {"memo.cfg"}, false},
        {QMCONV_PATH, {"-p", "memo.idx"}, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}, true},
        {QMCONV_PATH, {"memo.idx"}, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ScratchDir dir;
        dir.write("m.txt", "AB");
        make_cfg(dir, "memo.cfg");
        ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"index", "MEMO", "2"}, dir.path()).status, 0);
        const auto before = dir.files();  // read before the times are set: a read sets the access time
        std::map<std::string, Times> times;
        long second = 800000000;
        for (const std::string& name : c.results) {
            times[name] = Times{{second + 7, 111}, {second, 222}};
            set_times(dir, name, times[name]);
            second += 1000;
        }
        const RunResult r = run(c.program, c.args, dir);
        EXPECT_EQ(r.status, 0) << r.out;
        for (const std::string& name : c.results) {
            EXPECT_EQ(has_times(dir, name, times[name]), c.preserved) << name;  // before a read sets the access time
            EXPECT_FALSE(dir.read(name) == before.at(name)) << name;
        }
    }
}

// qmwide -c reads what cat reads: a symbolic link, /dev/stdin, a FIFO; the
// rewrite in place still refuses a link, and -c a directory.
TEST(Habits, StdoutReadsWhatCatReads) {
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "the shell would run under the emulator";
    const Bytes widened = sj("ＡＢ\r\n");
    ScratchDir dir;
    dir.write("m.txt", "AB\n");
    ASSERT_EQ(::symlink("m.txt", (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir / "d"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Bytes input;
        Bytes out;
        Bytes err;
        int status;
    };
    const Case cases[] = {
        {"a link", {"-c", "link.txt"}, "", widened, "", 0},
        {"/dev/stdin", {"-c", "/dev/stdin"}, "AB\n", widened, "", 0},
        {"a directory", {"-c", "d"}, "", "", WIDE_OPEN_FAILED, 1},
        {"a link in place: refused", {"link.txt"}, "", WIDE_OPEN_FAILED, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = qmtest::run_program_with_input(QMWIDE_PATH, c.args, dir.path(), c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // A FIFO, with its writer started beside the reader; a byte without a
    // full-width form there is pointed at without a line (no second look).
    const RunResult fifo =
        run("/bin/sh", {"-c", "printf 'AB\\n\\t' > fifo & \"$0\" -c fifo; status=$?; wait; exit $status", QMWIDE_PATH},
            dir);
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err, WIDEN_FAILED + "qmwide: fifo: byte 3: 0x09 has no full-width form\n");
    dir.write("tab.txt", "AB\n\t");
    ASSERT_EQ(::symlink("tab.txt", (dir / "tab-link").c_str()), 0);
    const RunResult linked = run(QMWIDE_PATH, {"-c", "tab-link"}, dir);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, WIDEN_FAILED + "qmwide: tab-link: byte 3 (line 2): 0x09 has no full-width form\n");
    EXPECT_EQ(dir.read("m.txt"), "AB\n");
}
#endif
