// The command line as both programs read it: options and names in any
// order, bundles, "--", and what counts as an unknown option.
#include <gtest/gtest.h>

#include "platform/command_line.h"

using plat::CommandLineRequest;

namespace {

constexpr plat::Option OPTIONS[] = {{'n', "dry-run"}, {'b', "backup"}, {'c', "stdout"}};

struct Case {
    std::vector<std::string> args;
    CommandLineRequest request;
    std::vector<std::string> names;
    std::string letters;  // in the order first given
    std::string unknown;
};

}  // namespace

TEST(OptionParsing, ByTheRulesOfGnuTools) {
    using enum CommandLineRequest;
    const Case cases[] = {
        {{}, run, {}, "", ""},
        {{"a.txt"}, run, {"a.txt"}, "", ""},
        {{"-n", "a.txt"}, run, {"a.txt"}, "n", ""},
        {{"a.txt", "-n"}, run, {"a.txt"}, "n", ""},  // after the name too
        {{"--dry-run", "a.txt", "--backup"}, run, {"a.txt"}, "nb", ""},
        {{"-nb", "a.txt"}, run, {"a.txt"}, "nb", ""},  // bundled
        {{"-bnb", "-n"}, run, {}, "bn", ""},           // each once
        {{"-c"}, run, {}, "c", ""},
        {{"-c", "-"}, run, {"-"}, "c", ""},  // "-" alone is a name
        {{"--", "-x"}, run, {"-x"}, "", ""},
        {{"--", "--help"}, run, {"--help"}, "", ""},
        {{"-n", "--", "-b", "--"}, run, {"-b", "--"}, "n", ""},  // only the first "--" ends them
        {{"a", "b"}, run, {"a", "b"}, "", ""},
        {{"--help"}, help, {}, "", ""},
        {{"--version"}, version, {}, "", ""},
        {{"--help", "a.cfg"}, too_many, {"a.cfg"}, "", ""},  // as the sole argument only
        {{"-n", "--version"}, too_many, {}, "n", ""},
        {{"-h"}, unknown_option, {}, "", "-h"},
        {{"-nx", "a"}, unknown_option, {"a"}, "n", "-x"},
        {{"-x", "-y"}, unknown_option, {}, "", "-x"},  // the first is named
        {{"--dry"}, unknown_option, {}, "", "--dry"},  // spelled out in full
        {{"--backup=yes"}, unknown_option, {}, "", "--backup=yes"},
        {{"--help", "-q"}, unknown_option, {}, "", "-q"},
        {{"---n"}, unknown_option, {}, "", "---n"},
        {{"-n\x83\x5C.txt"}, unknown_option, {}, "n", "-\x83\x5C.txt"},  // a two-byte character stays whole
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "] ";
        const plat::CommandLine cl = plat::read_command_line(c.args, OPTIONS);
        EXPECT_EQ(cl.request, c.request) << what;
        EXPECT_EQ(cl.names, c.names) << what;
        EXPECT_EQ(cl.letters, c.letters) << what;
        EXPECT_EQ(cl.unknown, c.unknown) << what;
    }
}

TEST(OptionParsing, AProgramTakesOnlyItsOwnOptions) {
    constexpr plat::Option CONVERTER[] = {{'n', "dry-run"}, {'b', "backup"}};
    EXPECT_EQ(plat::read_command_line({"-c", "a.cfg"}, CONVERTER).unknown, "-c");
    EXPECT_EQ(plat::read_command_line({"--stdout"}, CONVERTER).unknown, "--stdout");
    EXPECT_EQ(plat::unknown_option_line("qmconv", "-c"), "qmconv: unknown option '-c'\n");
}
