// The options each tool's usage text shows come from the table its command
// line is read by, and the man pages and README name the same options: a
// man page heads one entry of its OPTIONS section with each option the tool
// takes, and no other; README's table of options has a row for each option
// of the usage text, naming the tools that take it; the Windows zip's README
// spells each as the usage text does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "converter/usage.h"
#include "platform/command_line.h"
#include "widener/usage.h"

namespace {

std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool has_short(const plat::Option& o) { return static_cast<unsigned char>(o.letter) >= 0x20; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    return s;
}

// The options a usage text shows, in its order: the program's own with
// lines, then --help and --version.
std::vector<plat::Option> usage_options(const plat::ProgramCommandLine& program) {
    std::vector<plat::Option> shown;
    for (const plat::Option& o : program.usage.options) {
        if (!o.lines.empty()) shown.push_back(o);
    }
    shown.insert(shown.end(), std::begin(plat::INFO_OPTIONS), std::end(plat::INFO_OPTIONS));
    return shown;
}

// The options a program takes: its table's, --help and --version.
std::vector<plat::Option> taken_options(const plat::ProgramCommandLine& program) {
    std::vector<plat::Option> taken(program.usage.options.begin(), program.usage.options.end());
    taken.insert(taken.end(), std::begin(plat::INFO_OPTIONS), std::end(plat::INFO_OPTIONS));
    return taken;
}

// An option as a man page heads its entry: "-S suffix, --suffix=suffix".
std::string man_heading(const plat::Option& o) {
    const std::string value = o.value_name != nullptr ? lower(o.value_name) : "";
    std::string spelled;
    if (has_short(o)) spelled = std::string{'-', o.letter} + (value.empty() ? "" : " " + value) + ", ";
    return spelled + "--" + o.name + (value.empty() ? "" : "=" + value);
}

// The text of a roff font macro line (.B, .BR, .BI, ...): its arguments run
// together, quotes, font changes and the escapes of the hyphen left out.
std::string roff_text(const std::string& line) {
    std::string out;
    std::size_t at = line.find(' ');
    if (at == std::string::npos) return out;
    bool quoted = false;
    for (++at; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            continue;
        } else if (c == '\\' && at + 1 < line.size() && line[at + 1] == '-') {
            out += '-';
            ++at;
        } else if (c == '\\' && at + 2 < line.size() && line[at + 1] == 'f') {
            at += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The headings of the entries of a man page's OPTIONS section.
std::set<std::string> man_option_headings(const std::string& page) {
    std::set<std::string> headings;
    const std::vector<std::string> lines = lines_of(read_source(page));
    bool in_options = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH", 0) == 0) in_options = lines[i] == ".SH OPTIONS";
        if (in_options && lines[i].rfind(".TP", 0) == 0 && i + 1 < lines.size())
            headings.insert(roff_text(lines[i + 1]));
    }
    return headings;
}

// The option spellings of README's table of options that the tool `tool`
// takes ("both" takes in either): "-n", "--dry-run", "--suffix=SUFFIX".
std::set<std::string> readme_options(const std::string& tool) {
    std::set<std::string> spelled;
    for (const std::string& line : lines_of(read_source("README.md"))) {
        if (line.rfind("| `-", 0) != 0) continue;
        const std::size_t first_end = line.find(" | ", 2);
        const std::size_t second_end = line.find(" | ", first_end + 3);
        if (first_end == std::string::npos || second_end == std::string::npos) continue;
        const std::string tools = line.substr(first_end + 3, second_end - first_end - 3);
        if (tools != "both" && tools != "`" + tool + "`") continue;
        const std::string options = line.substr(2, first_end - 2);
        for (std::size_t at = options.find('`'); at != std::string::npos; at = options.find('`', at + 1)) {
            const std::size_t end = options.find('`', at + 1);
            spelled.insert(options.substr(at + 1, end - at - 1));
            at = end;
        }
    }
    return spelled;
}

struct Tool {
    const char* name;
    const plat::ProgramCommandLine& program;
    const char* man_page;
};

const Tool TOOLS[] = {
    {"qmconv", qmconv::QMCONV_COMMAND_LINE, "man/qmconv.1"},
    {"qmwide", qmwide::QMWIDE_COMMAND_LINE, "man/qmwide.1"},
};

}  // namespace

TEST(UsageDocs, EachManPageHeadsAnEntryWithEveryOptionItsToolTakes) {
    for (const Tool& tool : TOOLS) {
        std::set<std::string> want{"--"};  // the end of the options
        for (const plat::Option& o : taken_options(tool.program)) want.insert(man_heading(o));
        EXPECT_EQ(man_option_headings(tool.man_page), want) << tool.man_page;
    }
}

TEST(UsageDocs, ReadmesTableOfOptionsHasEveryOptionOfTheUsageText) {
    for (const Tool& tool : TOOLS) {
        std::set<std::string> want;
        for (const plat::Option& o : usage_options(tool.program)) {
            if (has_short(o)) want.insert(std::string{'-', o.letter});
            want.insert(std::string("--") + o.name + (o.value_name != nullptr ? std::string("=") + o.value_name : ""));
        }
        EXPECT_EQ(readme_options(tool.name), want) << tool.name;
    }
}

// The Windows zip's README lists the options of both tools, in Japanese and
// in English, each spelled as the usage texts spell it.
TEST(UsageDocs, TheWindowsReadmeListsEveryOptionOfTheUsageTexts) {
    // Built piece by piece: mingw's g++ 12 warns of an overlapping copy in
    // "\n" + a string.
    std::string readme = "\n";
    readme += read_source("packaging/windows/README.txt");
    for (const Tool& tool : TOOLS) {
        for (const plat::Option& o : usage_options(tool.program)) {
            // The option as the first line of its usage spells it, before its text.
            const std::string first = plat::option_usage_lines(o).front();
            std::string heading = "\n";
            heading += first.substr(0, first.find("  ", 2));
            std::size_t count = 0;
            for (std::size_t at = readme.find(heading); at != std::string::npos; at = readme.find(heading, at + 1))
                ++count;
            EXPECT_EQ(count, 2u) << tool.name << ":" << heading;
        }
    }
}
