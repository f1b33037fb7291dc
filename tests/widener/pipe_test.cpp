// qmwide -c: the text of a file, or of standard input, widened to standard
// output, with the bytes and the refusals of the rewrite in place; its
// messages on standard error; nothing in the directory changed.
#include <gtest/gtest.h>

#include <functional>

#include "kernel_param.h"
#include "support/dry_run.h"
#include "wide_fixture.h"
#include "widener/frontend.h"

using namespace widetest;
using qmtest::RunResult;
using qmtest::ScratchDir;

namespace {

// The dry run's line for `name`.
Bytes would_widen(const std::string& name) { return printed("ソース・ファイル " + name + " を変換できます"); }

class QmwidePipe : public ProgramOnEachKernel {};

// The rewrite in place of `text`: what it leaves under the name, and what
// it prints.
RunResult in_place(const std::string& program, const Bytes& text, Bytes& left) {
    ScratchDir dir;
    dir.write("m.txt", text);
    RunResult r = qmtest::run_program(program, {"m.txt"}, dir.path());
    left = dir.read("m.txt");
    return r;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EachKernel, QmwidePipe, ::testing::ValuesIn(program_kernels()), program_kernel_name);

TEST_P(QmwidePipe, TheBytesAndRefusalsOfTheRewriteInPlace) {
    const Bytes texts[] = {
        "ABC\r\n",
        "A\nB\rC\r\r\n",
        sj("日本語 ｶﾞﾊﾟ｡｢ｧｰﾝ \\~\"'`-"),
        "",
        "AB\x1A\t\xFF",
        "\x83\r\nA",
        mixed_text(20000),  // several buffers
        "A\x83",            // refused: a lead byte at the end
        "AB\r\n\tC",        // refused: a tab
        mixed_text(20000) + "\x7F",
    };
    for (const Bytes& text : texts) {
        SCOPED_TRACE(qmtest::hex(text, 24));
        Bytes widened;
        const RunResult real = in_place(program(), text, widened);
        ASSERT_EQ(real.err, model_notes("m.txt", text));
        struct Way {
            const char* what;
            std::vector<std::string> args;
            bool input;  // the text on standard input, else in m.txt
        };
        const Way ways[] = {
            {"a file", {"-c", "m.txt"}, false},
            {"a file, long option last", {"m.txt", "--stdout"}, false},
            {"standard input", {"-c"}, true},
            {"standard input as -", {"-c", "-"}, true},
        };
        for (const Way& w : ways) {
            SCOPED_TRACE(w.what);
            ScratchDir dir;
            dir.write("m.txt", text);
            const std::string before = qmtest::tree_state(dir.path());
            const RunResult r = w.input ? qmtest::run_program_with_input(program(), w.args, dir.path(), text)
                                        : qmtest::run_program(program(), w.args, dir.path());
            EXPECT_EQ(r.status, real.status);
            // The message on standard error, and what points at the fault:
            // standard input is not read again for the line.
            const std::string shown = w.input ? "-" : "m.txt";
            const std::string notes = model_notes(shown, text, !w.input);
            EXPECT_EQ(r.err, real.out + notes);
            if (real.status == 0) {
                EXPECT_TRUE(r.out == widened) << r.out.size() << " bytes, expected " << widened.size();
            } else {
                // Only whole buffers widened before the refusal: none of a
                // text that fills no buffer.
                EXPECT_EQ(model_widen(text).out.compare(0, r.out.size(), r.out), 0);
                EXPECT_EQ(r.out.empty(), text.size() < qmwide::WIDE_STREAM_BUFFER);
            }
            EXPECT_EQ(qmtest::tree_state(dir.path()), before);

            // With -n: nothing written, the one line or the message.
            std::vector<std::string> dry_args = w.args;
            dry_args.insert(dry_args.begin(), "-n");
            const RunResult dry = w.input ? qmtest::run_program_with_input(program(), dry_args, dir.path(), text)
                                          : qmtest::run_program(program(), dry_args, dir.path());
            EXPECT_EQ(dry.status, real.status);
            EXPECT_EQ(dry.out, "");
            EXPECT_EQ(dry.err, real.status == 0 ? notes + would_widen(shown) : real.out + notes);
            EXPECT_EQ(qmtest::tree_state(dir.path()), before);
        }
    }
}

// What -c refuses, and what it does not need: a lock, a work file, a
// source it may replace.
TEST_P(QmwidePipe, RefusalsAndWhatItNeedsNot) {
    const Bytes SOURCE_OPEN_FAILED = printed("ソース・ファイルがオープンできません");
    const Bytes TOO_MANY_PARAMS = printed("パラメータが多すぎます");
    const Bytes USAGE = qmtest::run_program(program(), {"--help"}, ScratchDir().path()).out;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const ScratchDir&)> fill;
        int status;
        Bytes out;
        Bytes err;
    };
    const Case cases[] = {
        {"missing", {"-c", "none.txt"}, [](const ScratchDir&) {}, 1, "", SOURCE_OPEN_FAILED},
        {"a directory",
         {"-c", "doc"},
         [](const ScratchDir& d) {
             write_tree(d, {{"doc/m.txt", "A"}});
         },
         1,
         "",
         SOURCE_OPEN_FAILED},
        {"two names",
         {"-c", "a.txt", "b.txt"},
         [](const ScratchDir& d) { d.write("a.txt", "A"); },
         2,
         "",
         TOO_MANY_PARAMS},
        {"read-only: nothing is replaced",
         {"-c", "m.txt"},
         [](const ScratchDir& d) { d.write("m.txt", "A", 0444); },
         0,
         sj("Ａ"),
         ""},
        {"named as the work file",
         {"-c", "tmpfile.$$$"},
         [](const ScratchDir& d) { d.write("tmpfile.$$$", "A"); },
         0,
         sj("Ａ"),
         ""},
        // A backup is of a source replaced, which -c never is.
        {"-b is a usage error",
         {"-cb", "m.txt"},
         [](const ScratchDir& d) { d.write("m.txt", "A"); },
         2,
         "",
         "qmwide: options '-c' and '-b' do not go together\nTry 'qmwide --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        c.fill(dir);
        const std::string before = qmtest::tree_state(dir.path());
        const RunResult r = qmtest::run_program(program(), c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err) << qmtest::from_cp932(r.err);
        EXPECT_EQ(qmtest::tree_state(dir.path()), before);
    }
}

#ifndef _WIN32
// Standard input and output that are regular files, over many buffers:
// the same bytes, refusals and messages as the rewrite in place.
TEST_P(QmwidePipe, RegularFilesOnBothSidesAsInPlace) {
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "the shell would run under the emulator";
    const Bytes texts[] = {mixed_text(300000), mixed_text(300000) + "\x7F" + mixed_text(1000), "A"};
    for (const Bytes& text : texts) {
        SCOPED_TRACE(text.size());
        Bytes widened;
        const RunResult real = in_place(program(), text, widened);
        ScratchDir dir;
        dir.write("m.txt", text);
        const RunResult r =
            qmtest::run_program("/bin/sh", {"-c", "exec \"$0\" -c < m.txt > out.txt", program()}, dir.path());
        EXPECT_EQ(r.status, real.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, real.out + model_notes("-", text, false));
        const Bytes out = dir.read("out.txt");
        if (real.status == 0) {
            EXPECT_TRUE(out == widened) << out.size() << " bytes, expected " << widened.size();
        } else {
            EXPECT_GT(out.size(), 0U);
            EXPECT_EQ(model_widen(text).out.compare(0, out.size(), out), 0);
        }
        EXPECT_EQ(dir.read("m.txt"), text);
    }
}
#endif
