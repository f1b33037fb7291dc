// The batch recipes of the README and the manual pages, run as written on a
// directory, and on a tree, whose names mix letter cases, hold spaces and
// begin with a hyphen: every file is reported as converted, already
// converted or failed, those that fail with their messages; the last line
// counts the three, and the exit status is 1 when any failed. The documents
// quote every work file's name they hand to a shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>

#include "support/scratch.h"

using qmtest::ScratchDir;

namespace {

std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The roff escapes the manual pages use in their examples.
std::string unescape_roff(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'e' || text[i + 1] == '-')) {
            out += text[i + 1] == 'e' ? '\\' : '-';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The recipe that runs `tool`: from a line that begins with `start` to the
// end of the line that ends its counting with `end`.
std::string recipe_between(const std::string& document, const std::string& tool, const std::string& start,
                           const std::string& end) {
    for (std::size_t at = document.find(start); at != std::string::npos; at = document.find(start, at + 1)) {
        const std::size_t stop = document.find(end + "\n", at);
        if (stop == std::string::npos) break;
        std::string text = document.substr(at, stop + end.size() + 1 - at);
        if (text.find("$(" + tool + " ") != std::string::npos) return text;
    }
    return {};
}

// The recipe for the current directory, and the one for a whole tree.
std::string recipe(const std::string& document, const std::string& tool) {
    return recipe_between(document, tool, "find . -maxdepth 1", "exit (f > 0) }'");
}
std::string tree_recipe(const std::string& document, const std::string& tool) {
    return recipe_between(document, tool, "find . -type f", "exit (f > 0) }'");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Runs a recipe in `dir` with the built programs first on the PATH.
qmtest::RunResult run_recipe(const std::string& text, const ScratchDir& dir) {
    std::string bin = QMCONV_PATH;
    bin.erase(bin.rfind('/'));
    std::string widebin = QMWIDE_PATH;
    widebin.erase(widebin.rfind('/'));
    const std::string script = "PATH='" + bin + "':'" + widebin + "':\"$PATH\"\n" + text;
    return qmtest::run_program("/bin/sh", {"-c", script}, dir.path(), "C.UTF-8");
}

void sample(const ScratchDir& dir, const std::vector<std::string>& args) {
    ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, args, dir.path()).status, 0);
}

const char* const REPORTS[] = {"converted: ", "widened: ", "already converted: ", "already widened: ", "failed: "};

// A file's report line, or the closing line with the counts.
bool is_report_line(const std::string& line) {
    static const std::regex counts(R"(\d+ (converted|widened), \d+ already \1, \d+ failed)");
    for (const char* report : REPORTS)
        if (line.rfind(report, 0) == 0) return true;
    return std::regex_match(line, counts);
}

// The lines that report `file`: its own, and for a failure the message
// lines that follow it (a failure is printed in one piece).
std::vector<std::string> report_of(const std::vector<std::string>& lines, const std::string& file) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::none_of(std::begin(REPORTS), std::end(REPORTS),
                         [&](const char* report) { return lines[i] == report + file; }))
            continue;
        std::vector<std::string> report{lines[i]};
        if (lines[i].rfind("failed: ", 0) == 0) {
            for (std::size_t j = i + 1; j < lines.size() && !is_report_line(lines[j]); ++j) report.push_back(lines[j]);
        }
        return report;
    }
    return {};
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The directory as a shell's $PWD names it there: no symbolic link in it.
std::string physical(const ScratchDir& dir) { return std::filesystem::canonical(dir.path()).string(); }

const char V300[] = "Orvalis Paperwork Desk QUILMERA Version 3.00";

}  // namespace

TEST(BatchRecipe, TheDocumentsShowTheSameRecipes) {
    const std::string readme = read_source("README.md");
    for (const char* tool : {"qmconv", "qmwide"}) {
        const std::string page = unescape_roff(read_source(std::string("man/") + tool + ".1"));
        const std::string in_readme = recipe(readme, tool);
        ASSERT_FALSE(in_readme.empty()) << tool;
        EXPECT_EQ(recipe(page, tool), in_readme) << tool;
        const std::string tree_in_readme = tree_recipe(readme, tool);
        ASSERT_FALSE(tree_in_readme.empty()) << tool;
        EXPECT_EQ(tree_recipe(page, tool), tree_in_readme) << tool;
    }
}

// In the shell examples (README's code blocks and the pages' .nf blocks,
// their comments included) every name with $$$ stands between single
// quotes: "rm tmpfile.$$$" would name tmpfile.<pid>$.
TEST(BatchRecipe, ShellExamplesQuoteEveryWorkFileName) {
    const std::regex name_with_dollars(R"([A-Za-z0-9_.]*\$\$\$)");
    struct Document {
        std::string path, open, close;
    };
    const Document documents[] = {
        {"README.md", "```", "```"}, {"man/qmconv.1", ".nf", ".fi"}, {"man/qmwide.1", ".nf", ".fi"}};
    int quoted = 0;
    for (const Document& d : documents) {
        bool in_block = false;
        for (const std::string& line : lines_of(read_source(d.path))) {
            if (line.rfind(in_block ? d.close : d.open, 0) == 0) {
                in_block = !in_block;
                continue;
            }
            if (!in_block) continue;
            for (auto m = std::sregex_iterator(line.begin(), line.end(), name_with_dollars);
                 m != std::sregex_iterator(); ++m) {
                const auto at = static_cast<std::size_t>(m->position());
                const std::size_t end = at + static_cast<std::size_t>(m->length());
                const bool in_quotes = at > 0 && line[at - 1] == '\'' && end < line.size() && line[end] == '\'';
                EXPECT_TRUE(in_quotes) << d.path << ": " << line;
                quoted += in_quotes ? 1 : 0;
            }
        }
    }
    EXPECT_GE(quoted, 1);  // README shows at least one such command
}

TEST(BatchRecipe, QmconvReportsEveryFile) {
    // The recipe's shell would start the programs without the emulator.
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "a shell cannot start a cross build's programs";
    ScratchDir dir;
    for (const char* name : {"memo.cfg", "UPPER.CFG", "with space.cfg", "-dash.cfg", "done.cfg"})
        sample(dir, {"cfg", name});
    sample(dir, {"index", "Mixed", "3"});
    sample(dir, {"text", "notes.txt", "100"});
    dir.write("Not Data.cfg", std::string(60, 'x'));
    ASSERT_EQ(qmtest::run_program(QMCONV_PATH, {"done.cfg"}, dir.path()).status, 0);

    const std::string text = recipe(read_source("README.md"), "qmconv");
    const qmtest::RunResult r = run_recipe(text, dir);
    EXPECT_EQ(r.status, 1) << r.err;  // a file failed
    const auto lines = lines_of(r.out);
    for (const char* name : {"./memo.cfg", "./UPPER.CFG", "./with space.cfg", "./-dash.cfg", "./Mixed.IDX"})
        EXPECT_EQ(report_of(lines, name), std::vector<std::string>{std::string("converted: ") + name}) << r.out;
    EXPECT_EQ(report_of(lines, "./done.cfg"), std::vector<std::string>{"already converted: ./done.cfg"}) << r.out;
    EXPECT_EQ(report_of(lines, "./Not Data.cfg"),
              (std::vector<std::string>{"failed: ./Not Data.cfg", "このファイルは《ペンリム》のデータではないか、",
                                        "またはVersion2.01未満のファイル、",
                                        "または内容が損傷しています。-> NOT DATA.CFG", "処理を中止します。"}))
        << r.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "5 converted, 1 already converted, 1 failed");
    EXPECT_EQ(lines.size(), 5u + 1u + 5u + 1u) << r.out;  // nothing else: notes.txt is not looked at

    for (const char* name :
         {"memo.cfg", "UPPER.CFG", "with space.cfg", "-dash.cfg", "Mixed.IDX", "Mixed.USF", "Mixed.GPI"})
        EXPECT_EQ(dir.read(name).substr(0, sizeof V300 - 1), V300) << name;
    EXPECT_EQ(dir.read("Not Data.cfg"), std::string(60, 'x'));

    // Run again without the failing file: everything is converted already,
    // and nothing failed.
    std::filesystem::remove(dir / "Not Data.cfg");
    const qmtest::RunResult again = run_recipe(text, dir);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    const auto again_lines = lines_of(again.out);
    for (const char* name :
         {"./memo.cfg", "./UPPER.CFG", "./with space.cfg", "./-dash.cfg", "./Mixed.IDX", "./done.cfg"})
        EXPECT_EQ(report_of(again_lines, name), std::vector<std::string>{std::string("already converted: ") + name})
            << again.out;
    ASSERT_FALSE(again_lines.empty());
    EXPECT_EQ(again_lines.back(), "0 converted, 6 already converted, 0 failed");
}

TEST(BatchRecipe, QmwideReportsEveryFile) {
    // The recipe's shell would start the programs without the emulator.
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "a shell cannot start a cross build's programs";
    ScratchDir dir;
    const std::vector<std::string> texts = {"notes.txt", "LOUD.TXT", "two words.Txt", "-dash.txt"};
    for (const std::string& name : texts) dir.write(name, "AB\r\n");
    dir.write("tab.txt", "A\tB\r\n");
    dir.write("other.dat", "AB\r\n");
    const std::string wide = qmtest::to_cp932("ＡＢ\r\n");
    dir.write("wide.txt", wide);
    const ino_t wide_inode = inode_of(dir / "wide.txt");

    const std::string text = recipe(read_source("README.md"), "qmwide");
    const qmtest::RunResult r = run_recipe(text, dir);
    EXPECT_EQ(r.status, 1) << r.err;  // a file failed
    const auto lines = lines_of(r.out);
    for (const std::string& name : texts) {
        EXPECT_EQ(report_of(lines, "./" + name), std::vector<std::string>{"widened: ./" + name}) << r.out;
        EXPECT_EQ(dir.read(name), wide) << name;
    }
    EXPECT_EQ(report_of(lines, "./wide.txt"), std::vector<std::string>{"already widened: ./wide.txt"}) << r.out;
    EXPECT_EQ(report_of(lines, "./tab.txt"), (std::vector<std::string>{"failed: ./tab.txt", "半角->全角変換エラー"}))
        << r.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "4 widened, 1 already widened, 1 failed");
    EXPECT_EQ(lines.size(), texts.size() + 1 + 2 + 1) << r.out;
    EXPECT_EQ(dir.read("tab.txt"), "A\tB\r\n");
    EXPECT_EQ(dir.read("other.dat"), "AB\r\n");
    EXPECT_EQ(inode_of(dir / "wide.txt"), wide_inode);  // not rewritten

    // Run again without the failing text: every text is widened already and
    // none is rewritten.
    std::filesystem::remove(dir / "tab.txt");
    std::vector<ino_t> inodes;
    for (const std::string& name : texts) inodes.push_back(inode_of(dir / name));
    const qmtest::RunResult again = run_recipe(text, dir);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    const auto again_lines = lines_of(again.out);
    ASSERT_FALSE(again_lines.empty());
    EXPECT_EQ(again_lines.back(), "0 widened, 5 already widened, 0 failed");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(report_of(again_lines, "./" + texts[i]), std::vector<std::string>{"already widened: ./" + texts[i]})
            << again.out;
        EXPECT_EQ(inode_of(dir / texts[i]), inodes[i]) << texts[i];
    }
}

TEST(BatchRecipe, QmconvTreeReportsEveryFile) {
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "a shell cannot start a cross build's programs";
    ScratchDir dir;
    std::filesystem::create_directories(dir / "sub dir/-deep");
    const std::string cfgs[] = {"top.cfg", "sub dir/Mixed.CFG", "sub dir/-deep/-dash.cfg",
                                "sub dir/-deep/with space.Cfg"};
    for (const std::string& name : cfgs) sample(dir, {"cfg", name});
    sample(dir, {"index", "sub dir/Set", "3"});
    sample(dir, {"cfg", "sub dir/done.cfg"});
    ASSERT_EQ(qmtest::run_program(QMCONV_PATH, {"done.cfg"}, dir / "sub dir").status, 0);
    dir.write("sub dir/-deep/notes.txt", "AB\r\n");
    dir.write("sub dir/-deep/Not Data.cfg", std::string(60, 'x'));

    const qmtest::RunResult r = run_recipe(tree_recipe(read_source("README.md"), "qmconv"), dir);
    EXPECT_EQ(r.status, 1) << r.err;  // a file failed
    const auto lines = lines_of(r.out);
    const std::string root = physical(dir) + "/";
    for (const std::string& name : {cfgs[0], cfgs[1], cfgs[2], cfgs[3], std::string("sub dir/Set.IDX")})
        EXPECT_EQ(report_of(lines, root + name), std::vector<std::string>{"converted: " + root + name}) << r.out;
    EXPECT_EQ(report_of(lines, root + "sub dir/done.cfg"),
              std::vector<std::string>{"already converted: " + root + "sub dir/done.cfg"})
        << r.out;
    EXPECT_EQ(
        report_of(lines, root + "sub dir/-deep/Not Data.cfg"),
        (std::vector<std::string>{"failed: " + root + "sub dir/-deep/Not Data.cfg",
                                  "このファイルは《ペンリム》のデータではないか、", "またはVersion2.01未満のファイル、",
                                  "または内容が損傷しています。-> NOT DATA.CFG", "処理を中止します。"}))
        << r.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "5 converted, 1 already converted, 1 failed");
    // Nothing else: notes.txt and the set's other members are not looked at.
    EXPECT_EQ(lines.size(), 5u + 1u + 5u + 1u) << r.out;
    EXPECT_EQ(dir.read("sub dir/-deep/Not Data.cfg"), std::string(60, 'x'));

    for (const std::string& name : {cfgs[0], cfgs[1], cfgs[2], cfgs[3], std::string("sub dir/Set.IDX"),
                                    std::string("sub dir/Set.USF"), std::string("sub dir/Set.GPI")})
        EXPECT_EQ(dir.read(name).substr(0, sizeof V300 - 1), V300) << name;
}

TEST(BatchRecipe, QmwideTreeReportsEveryFile) {
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "a shell cannot start a cross build's programs";
    ScratchDir dir;
    std::filesystem::create_directories(dir / "sub dir/-deep");
    const std::vector<std::string> texts = {"top.txt", "sub dir/LOUD.TXT", "sub dir/-deep/-dash.txt",
                                            "sub dir/-deep/two words.Txt"};
    for (const std::string& name : texts) dir.write(name, "AB\r\n");
    dir.write("sub dir/tab.txt", "A\tB\r\n");
    dir.write("sub dir/-deep/utf8.txt", "日本語\r\n");
    dir.write("sub dir/other.dat", "AB\r\n");
    dir.write("sub dir/-deep/wide.txt", qmtest::to_cp932("ＡＢ\r\n"));
    const ino_t wide_inode = inode_of(dir / "sub dir/-deep/wide.txt");

    const qmtest::RunResult r = run_recipe(tree_recipe(read_source("README.md"), "qmwide"), dir);
    EXPECT_EQ(r.status, 1) << r.err;  // two files failed
    const auto lines = lines_of(r.out);
    const std::string root = physical(dir) + "/";
    for (const std::string& name : texts) {
        EXPECT_EQ(report_of(lines, root + name), std::vector<std::string>{"widened: " + root + name}) << r.out;
        EXPECT_EQ(dir.read(name), qmtest::to_cp932("ＡＢ\r\n")) << name;
    }
    EXPECT_EQ(report_of(lines, root + "sub dir/tab.txt"),
              (std::vector<std::string>{"failed: " + root + "sub dir/tab.txt", "半角->全角変換エラー"}))
        << r.out;
    EXPECT_EQ(
        report_of(lines, root + "sub dir/-deep/utf8.txt"),
        (std::vector<std::string>{"failed: " + root + "sub dir/-deep/utf8.txt", "Shift_JISのテキストではありません"}))
        << r.out;
    EXPECT_EQ(report_of(lines, root + "sub dir/-deep/wide.txt"),
              std::vector<std::string>{"already widened: " + root + "sub dir/-deep/wide.txt"})
        << r.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "4 widened, 1 already widened, 2 failed");
    EXPECT_EQ(lines.size(), texts.size() + 1 + 4 + 1) << r.out;
    EXPECT_EQ(inode_of(dir / "sub dir/-deep/wide.txt"), wide_inode);  // not rewritten
    EXPECT_EQ(dir.read("sub dir/tab.txt"), "A\tB\r\n");
    EXPECT_EQ(dir.read("sub dir/-deep/utf8.txt"), "日本語\r\n");
    EXPECT_EQ(dir.read("sub dir/other.dat"), "AB\r\n");
}
