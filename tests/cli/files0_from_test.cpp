// --files0-from=LIST with the built programs: every name of a NUL-separated
// list converted in one process as a run on that name alone converts it,
// with the same messages and the same files left; a failure does not stop
// the rest; a list that cannot be read is a usage error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/scratch.h"

using qmtest::Bytes;
using qmtest::RunResult;
using qmtest::ScratchDir;
using Tree = std::map<std::string, Bytes>;

namespace {

namespace fs = std::filesystem;

// Every regular file below `dir`, by its path from there.
Tree tree_of(const ScratchDir& dir) {
    Tree out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[fs::relative(e.path(), dir.path()).string()] = bytes.str();
    }
    return out;
}

// The paths whose bytes differ between two trees, or that only one holds:
// a short message where the trees hold binary files.
std::vector<std::string> differing(const Tree& got, const Tree& expected) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : got) {
        if (expected.count(path) == 0 || expected.at(path) != bytes) paths.push_back(path);
    }
    for (const auto& [path, bytes] : expected) {
        if (got.count(path) == 0) paths.push_back(path);
    }
    return paths;
}

void plant(const ScratchDir& dir, const Tree& files) {
    for (const auto& [name, bytes] : files) {
        const fs::path path = fs::path(dir.path()) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
}

std::string nul_list(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += n + '\0';
    return list;
}

// The widened form of an ASCII text of letters, spaces and line ends.
Bytes widened(const std::string& ascii) {
    Bytes out;
    for (const char c : ascii) {
        if (c >= 'A' && c <= 'Z') {
            out += "\x82";
            out += static_cast<char>(0x60 + (c - 'A'));
        } else if (c >= 'a' && c <= 'z') {
            out += "\x82";
            out += static_cast<char>(0x81 + (c - 'a'));
        } else if (c == ' ') {
            out += "\x81\x40";
        } else {
            out += c;
        }
    }
    return out;
}

const Bytes NOT_SHIFT_JIS = "AB\xFF\r\n";

// The tool run alone on each name, each in a fresh copy of `files`: what
// the list run must print and leave, file by file: the lines of each run
// (a failure's after a line with its name, on the stream of its messages,
// where `name_lines` says so), and the files each changed or made.
enum class NameLines { none, on_output, on_error };
struct Alone {
    std::string out;
    std::string err;
    Tree left;
    bool any_failed = false;
};
Alone run_alone(const char* tool, const Tree& files, const std::vector<std::string>& names,
                const std::vector<std::string>& options, NameLines name_lines) {
    Alone a;
    for (const std::string& name : names) {
        ScratchDir dir;
        plant(dir, files);
        std::vector<std::string> args = options;
        args.push_back("--");
        args.push_back(name);
        const RunResult r = qmtest::run_program(tool, args, dir.path());
        if (r.status != 0) {
            a.any_failed = true;
            if (name_lines == NameLines::on_output) a.out += name + ":\n";
            if (name_lines == NameLines::on_error) a.err += name + ":\n";
        }
        a.out += r.out;
        a.err += r.err;
        for (const auto& [path, bytes] : tree_of(dir)) {
            if (files.count(path) == 0 || files.at(path) != bytes) a.left[path] = bytes;
        }
    }
    return a;
}

}  // namespace

// Each list against the same names run one at a time: the same lines, in
// the list's order, the same files changed and made, and status 1 exactly
// when one of them failed.
TEST(Files0From, EachNameAsItsOwnRun) {
    const Tree files = {
        {"a.txt", "Ab\r\n"},       {"bad.txt", NOT_SHIFT_JIS}, {"with space.txt", "x y\r\n"},
        {"new\nline.txt", "Nl\n"}, {" lead.txt", "L\n"},       {"-", "Dash\n"},
        {"d1/x.txt", "X\r\n"},     {"d2/sub/y.txt", "Y\r\n"},  {"d2/sub/bad.txt", NOT_SHIFT_JIS},
        {"d1/sub", "F\n"},
    };
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a failing name among good ones", {}, {"a.txt", "bad.txt", "nosuch.txt", "d1/x.txt"}},
        {"spaces and newlines in names", {}, {"with space.txt", "new\nline.txt", " lead.txt"}},
        {"names in several directories", {}, {"d1/x.txt", "d2/sub/y.txt", "d2/sub/bad.txt", "a.txt"}},
        {"a file named -", {}, {"-"}},
        {"a directory's name", {}, {"d2/sub", "a.txt"}},
        {"dry run", {"-n"}, {"a.txt", "bad.txt", "d1/x.txt"}},
        {"backups", {"-b"}, {"a.txt", "d1/x.txt", "bad.txt"}},
        {"backups with a suffix, times kept", {"-b", "-S", ".old", "-p"}, {"d2/sub/y.txt", "a.txt"}},
        {"the texts one after the other", {"-c"}, {"a.txt", "bad.txt", "d1/x.txt", "nosuch.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "-" in a list is the file; alone it is given as ./-.
        std::vector<std::string> alone_names;
        for (const auto& n : c.names) alone_names.push_back(n == "-" ? "./-" : n);
        const bool to_output = !c.options.empty() && c.options[0] == "-c";
        // With -c the messages go to standard error, the texts to standard output.
        const Alone alone = run_alone(QMWIDE_PATH, files, alone_names, c.options,
                                      to_output ? NameLines::on_error : NameLines::on_output);
        for (const bool from_stdin : {true, false}) {
            SCOPED_TRACE(from_stdin ? "list on standard input" : "list in a file");
            ScratchDir dir;
            plant(dir, files);
            ScratchDir list_dir;
            list_dir.write("list", nul_list(c.names));
            std::vector<std::string> args = c.options;
            args.push_back(from_stdin ? "--files0-from=-" : "--files0-from=" + (list_dir / "list"));
            const RunResult r = from_stdin
                                    ? qmtest::run_program_with_input(QMWIDE_PATH, args, dir.path(), nul_list(c.names))
                                    : qmtest::run_program(QMWIDE_PATH, args, dir.path());
            EXPECT_EQ(r.status, alone.any_failed ? 1 : 0);
            EXPECT_EQ(r.out, alone.out);
            EXPECT_EQ(r.err, alone.err);
            Tree expected = files;
            for (const auto& [path, bytes] : alone.left) expected[path] = bytes;
            EXPECT_EQ(tree_of(dir), expected);
        }
    }
}

// The list mode's own checks on what it did: good files widened whatever
// fails beside them, and an empty list or an empty entry.
TEST(Files0From, GoodFilesWidenAndEntriesThatNameNothingFail) {
    struct Case {
        const char* what;
        std::string list;
        int status;
        std::string err;
        Tree after;
    };
    const Tree files = {{"a.txt", "Ab\r\n"}, {"d/b.txt", "Cd\r\n"}, {"bad.txt", NOT_SHIFT_JIS}};
    const Case cases[] = {
        {"empty list", "", 0, "", files},
        {"good around a bad one",
         nul_list({"a.txt", "bad.txt", "d/b.txt"}),
         1,
         "qmwide: bad.txt: byte 2 (line 1): 0xFF has no full-width form\n",
         {{"a.txt", widened("Ab\r\n")}, {"d/b.txt", widened("Cd\r\n")}, {"bad.txt", NOT_SHIFT_JIS}}},
        {"an empty entry",
         std::string("a.txt\0\0d/b.txt", 14),
         1,
         "qmwide: -:2: invalid zero-length file name\n",
         {{"a.txt", widened("Ab\r\n")}, {"d/b.txt", widened("Cd\r\n")}, {"bad.txt", NOT_SHIFT_JIS}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        plant(dir, files);
        const RunResult r = qmtest::run_program_with_input(QMWIDE_PATH, {"--files0-from=-"}, dir.path(), c.list);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(tree_of(dir), c.after);
    }
}

// qmconv: the names of the current directory as a run on each takes them,
// a refused name among them (one with a directory, as ever) a failure of
// its own; the messages name the files.
TEST(Files0From, QmconvConvertsEachNameAsItsOwnRun) {
    ScratchDir sample_dir;
    ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"cfg", "MEMO.CFG"}, sample_dir.path()).status, 0);
    ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"cfg", "a b.cfg"}, sample_dir.path()).status, 0);
    const Tree files = {{"MEMO.CFG", sample_dir.read("MEMO.CFG")},
                        {"a b.cfg", sample_dir.read("a b.cfg")},
                        {"d/IN.CFG", sample_dir.read("MEMO.CFG")}};
    const std::vector<std::vector<std::string>> lists = {
        {"MEMO.CFG", "./a b.cfg", "nosuch.cfg", "a b.cfg", "d/IN.CFG"},
        {"a b.cfg", "MEMO.CFG"},
        {},
    };
    for (const auto& names : lists) {
        SCOPED_TRACE(names.size());
        const Alone alone = run_alone(QMCONV_PATH, files, names, {}, NameLines::none);
        ScratchDir dir;
        plant(dir, files);
        const RunResult r =
            qmtest::run_program_with_input(QMCONV_PATH, {"--files0-from=-"}, dir.path(), nul_list(names));
        EXPECT_EQ(r.status, alone.any_failed ? 1 : 0);
        EXPECT_EQ(r.out, alone.out);
        EXPECT_EQ(r.err, alone.err);
        Tree expected = files;
        for (const auto& [path, bytes] : alone.left) expected[path] = bytes;
        EXPECT_EQ(differing(tree_of(dir), expected), std::vector<std::string>{});
    }
}

// A list that cannot be read, names beside one, or the option without its
// value: a usage error of two lines, and nothing touched.
TEST(Files0From, AnUnreadableListIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        std::string said;  // the first line, without the program's name
    };
    const Case cases[] = {
        {{"--files0-from=nosuch"}, "cannot read the name list 'nosuch': No such file or directory"},
        {{"--files0-from=d"}, "cannot read the name list 'd': Is a directory"},
        {{"--files0-from", "nosuch"}, "cannot read the name list 'nosuch': No such file or directory"},
        {{"--files0-from=-", "a.txt"}, "file names cannot be given beside --files0-from"},
        {{"--files0-from"}, "option '--files0-from' needs a value"},
    };
    for (const char* tool : {QMWIDE_PATH, QMCONV_PATH}) {
        const std::string name = std::string(tool) == QMWIDE_PATH ? "qmwide" : "qmconv";
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " " + c.args[0]);
            ScratchDir dir;
            const Tree files = {{"a.txt", "Ab\r\n"}, {"d/MEMO.CFG", "x"}};
            plant(dir, files);
            const RunResult r =
                qmtest::run_program_with_input(tool, c.args, dir.path(), nul_list({"a.txt", "d/MEMO.CFG"}));
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, name + ": " + c.said + "\nTry '" + name + " --help' for more information.\n");
            EXPECT_EQ(tree_of(dir), files);
        }
    }
}

namespace {

// The README's one-run recipes: each code block that hands a tool a list
// on standard input.
std::vector<std::string> list_recipes() {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/README.md", std::ios::binary);
    std::vector<std::string> recipes;
    std::string line, block;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (in_block && block.find("--files0-from=-") != std::string::npos) recipes.push_back(block);
            in_block = !in_block;
            block.clear();
            continue;
        }
        if (in_block) block += line + "\n";
    }
    return recipes;
}

}  // namespace

// Run as written, with the built programs first on the PATH: every file the
// recipe's find selects is converted, a file of another kind is left.
TEST(Files0From, TheReadmeRecipesConvertEveryFile) {
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "a shell cannot start a cross build's programs";
    const std::vector<std::string> recipes = list_recipes();
    ASSERT_EQ(recipes.size(), 2U);
    ScratchDir sample_dir;
    ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, {"cfg", "MEMO.CFG"}, sample_dir.path()).status, 0);
    const Bytes cfg = sample_dir.read("MEMO.CFG");
    const Tree files = {{"a b.TXT", "Ab\r\n"}, {"d/new\nline.txt", "Nl\n"},
                        {"keep.md", "Md\n"},   {"with space.cfg", cfg},
                        {"UP.CFG", cfg},       {"d/IN.CFG", cfg}};
    ScratchDir converted_alone;
    plant(converted_alone, {{"UP.CFG", cfg}});
    ASSERT_EQ(qmtest::run_program(QMCONV_PATH, {"UP.CFG"}, converted_alone.path()).status, 0);
    const Bytes cfg300 = converted_alone.read("UP.CFG");

    std::string bin = QMCONV_PATH;
    bin.erase(bin.rfind('/'));
    std::string widebin = QMWIDE_PATH;
    widebin.erase(widebin.rfind('/'));
    for (const std::string& recipe : recipes) {
        SCOPED_TRACE(recipe);
        ScratchDir dir;
        plant(dir, files);
        const std::string script = "PATH='" + bin + "':'" + widebin + "':\"$PATH\"\n" + recipe;
        const RunResult r = qmtest::run_program("/bin/sh", {"-c", script}, dir.path(), "C.UTF-8");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Tree expected = files;
        if (recipe.find("qmwide") != std::string::npos) {
            expected["a b.TXT"] = widened("Ab\r\n");
            expected["d/new\nline.txt"] = widened("Nl\r\n");
        } else {
            // The current directory's files only.
            expected["with space.cfg"] = cfg300;
            expected["UP.CFG"] = cfg300;
        }
        EXPECT_EQ(differing(tree_of(dir), expected), std::vector<std::string>{});
    }
}
