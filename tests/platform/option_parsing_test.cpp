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
        {{"-h"}, help, {}, "", ""},  // as GNU tools take it
        {{"-h", "a.cfg"}, too_many, {"a.cfg"}, "", ""},
        {{"-nh"}, too_many, {}, "n", ""},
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

// An option that takes a value takes it in each of GNU's spellings, the
// next argument whatever it looks like; the last one given counts.
TEST(OptionParsing, AValueInEverySpelling) {
    using enum CommandLineRequest;
    constexpr plat::Option WITH_VALUE[] = {{'b', "backup"}, {'S', "suffix", true}};
    struct ValueCase {
        std::vector<std::string> args;
        CommandLineRequest request;
        std::vector<std::string> names;
        const char* value;  // null: none
        std::string unknown;
    };
    const ValueCase cases[] = {
        {{"-S", ".bak", "a"}, run, {"a"}, ".bak", ""},
        {{"-S.bak", "a"}, run, {"a"}, ".bak", ""},
        {{"-bS.bak", "a"}, run, {"a"}, ".bak", ""},  // at the end of a bundle
        {{"-bS", ".bak", "a"}, run, {"a"}, ".bak", ""},
        {{"--suffix=.bak", "a"}, run, {"a"}, ".bak", ""},
        {{"--suffix", ".bak", "a"}, run, {"a"}, ".bak", ""},
        {{"--suffix=", "a"}, run, {"a"}, "", ""},    // empty: the program judges it
        {{"-S", "-b", "a"}, run, {"a"}, "-b", ""},   // the next argument, an option's look or not
        {{"-S", "x", "-S", "y"}, run, {}, "y", ""},  // the last counts
        {{"a", "-S"}, missing_value, {"a"}, nullptr, "-S"},
        {{"a", "--suffix"}, missing_value, {"a"}, nullptr, "--suffix"},
        {{"--backup=x", "-S"}, unknown_option, {}, nullptr, "--backup=x"},  // the first error is named
        {{"--suf=x"}, unknown_option, {}, nullptr, "--suf=x"},
    };
    for (const ValueCase& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "] ";
        const plat::CommandLine cl = plat::read_command_line(c.args, WITH_VALUE);
        EXPECT_EQ(cl.request, c.request) << what;
        EXPECT_EQ(cl.names, c.names) << what;
        EXPECT_EQ(cl.unknown, c.unknown) << what;
        const std::string* value = cl.value('S');
        ASSERT_EQ(value != nullptr, c.value != nullptr) << what;
        if (value != nullptr) {
            EXPECT_EQ(*value, c.value) << what;
        }
    }
    plat::CommandLine missing = plat::read_command_line({"-S"}, WITH_VALUE);
    EXPECT_EQ(plat::command_line_error("qmwide", missing, missing.unknown),
              "qmwide: option '-S' needs a value\nTry 'qmwide --help' for more information.\n");
}

TEST(OptionParsing, AProgramTakesOnlyItsOwnOptions) {
    constexpr plat::Option CONVERTER[] = {{'n', "dry-run"}, {'b', "backup"}};
    EXPECT_EQ(plat::read_command_line({"-c", "a.cfg"}, CONVERTER).unknown, "-c");
    EXPECT_EQ(plat::read_command_line({"--stdout"}, CONVERTER).unknown, "--stdout");
    EXPECT_EQ(plat::unknown_option_line("qmconv", "-c"), "qmconv: unknown option '-c'\n");
}
