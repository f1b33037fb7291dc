// An open that the limit on open files refuses (EMFILE, ENFILE) is said
// as such: the catalogue's report, then a line naming the cause (and the
// file, where the report names one). Any other cause leaves the report
// as it is.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "converter/cfg_fixture.h"
#include "converter/conv_fixture.h"
#include "converter/frontend.h"
#include "converter/index_fixture.h"
#include "crash/scale.h"
#include "platform/forwarding_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "support/scratch.h"
#include "widener/frontend.h"
#include "widener/wide_fixture.h"

using qmtest::Bytes;
using qmtest::RunResult;
using qmtest::ScratchDir;

namespace {

// Every create or open of one name fails with one error.
class RefusedOpen final : public plat::ForwardingFileServices {
public:
    RefusedOpen(plat::FileServices& inner, std::string name, int error)
        : ForwardingFileServices(inner), name_(std::move(name)), error_(error) {}

    int open_read(const std::string& path, plat::FileInfo& info) override {
        return refused(path) ? -1 : ForwardingFileServices::open_read(path, info);
    }
    int create_work(const std::string& path) override {
        return refused(path) ? -1 : ForwardingFileServices::create_work(path);
    }
    int create_unnamed_work(const std::string& path) override {
        return refused(path) ? -1 : ForwardingFileServices::create_unnamed_work(path);
    }
    int last_error() const override { return refused_ ? error_ : ForwardingFileServices::last_error(); }

private:
    bool refused(const std::string& path) {
        refused_ = path == name_;
        return refused_;
    }

    const std::string name_;
    const int error_;
    bool refused_ = false;
};

const Bytes ABORT = convtest::abort_msg();

// A qmconv report with `line` before its last line (MSG_ABORT).
Bytes with_cause(const Bytes& report, const std::string& line) {
    return report.substr(0, report.size() - ABORT.size()) + line + ABORT;
}

}  // namespace

TEST(OpenLimit, IsSaidBesideTheReport) {
    const Bytes W_SOURCE = widetest::printed("ソース・ファイルがオープンできません");
    const Bytes W_WORK = widetest::printed("ワーク・ファイルがつくれません");
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        const char* refused;
        int error;
        Bytes out;
    };
    const Case cases[] = {
        {"qmconv",
         {"memo.cfg"},
         "MEMO.CFG",
         ENFILE,
         with_cause(convtest::open_failed("MEMO.CFG"), "qmconv: MEMO.CFG: Too many open files in system\n")},
        {"qmconv",
         {"memo.idx"},
         "MEMO.GPD",
         EMFILE,
         with_cause(idxtest::image_open_failed("MEMO.GPD"), "qmconv: MEMO.GPD: Too many open files\n")},
        {"qmconv",
         {"memo.cfg"},
         "QMCV_CFG.$$$",
         EMFILE,
         with_cause(convtest::workfile_failed(), "qmconv: Too many open files\n")},
        {"qmconv",
         {"-n", "memo.cfg"},
         "QMCV_CFG.$$$",
         EMFILE,
         with_cause(convtest::workfile_failed(), "qmconv: Too many open files\n")},
        // Another cause: the report alone, as ever.
        {"qmconv", {"memo.cfg"}, "MEMO.CFG", EACCES, convtest::open_failed("MEMO.CFG")},
        {"qmwide", {"m.txt"}, "m.txt", EMFILE, W_SOURCE + "qmwide: m.txt: Too many open files\n"},
        {"qmwide", {"-c", "m.txt"}, "m.txt", ENFILE, W_SOURCE + "qmwide: m.txt: Too many open files in system\n"},
        {"qmwide", {"m.txt"}, "tmpfile.$$$", EMFILE, W_WORK + "qmwide: Too many open files\n"},
        {"qmwide", {"-n", "m.txt"}, "tmpfile.$$$", ENFILE, W_WORK + "qmwide: Too many open files in system\n"},
        {"qmwide", {"m.txt"}, "m.txt", EACCES, W_SOURCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.back() + ", " + c.refused);
        plat::MemoryFileServices mem;
        mem.put("MEMO.CFG", convtest::cfg_v201());
        for (const auto& [name, bytes] : idxtest::index_set(2).old_files) mem.put(name, bytes);
        mem.put("m.txt", "AB\r\n");
        const auto before = mem.files();
        RefusedOpen fs(mem, c.refused, c.error);
        plat::StringConsole con;
        int status = 0;
        if (std::string(c.tool) == "qmconv") {
            qmconv::ConvContext ctx(fs, con);
            status = qmconv::run_qmconv(ctx, c.args);
        } else {
            status = qmwide::run_qmwide(fs, con, c.args);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(con.text, c.out) << qmtest::from_cp932(con.text);
        EXPECT_EQ(mem.files(), before);
    }
}

#ifndef _WIN32  // ulimit
// The real programs under a limit on open files low enough to refuse one
// of their opens, from the first they make to the last: each run that
// fails says why, and at some limit the set's image data file is the one
// refused.
TEST(OpenLimit, RealRunsUnderALowLimitSayIt) {
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "the shell would run under the emulator";
    // AddressSanitizer's and UndefinedBehaviorSanitizer's runtimes open
    // files of their own, and under so low a limit report faults that are
    // none (ThreadSanitizer's runs through).
    if (crash::ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    const std::string limit = "Too many open files\n";
    struct Tool {
        const char* program;
        const char* arg;
        std::map<Bytes, const char*> reports;  // each with what it names
    };
    const Tool tools[] = {
        {QMCONV_PATH,
         "memo.idx",
         {
             {with_cause(convtest::open_failed("MEMO.IDX"), "qmconv: MEMO.IDX: " + limit), "IDX"},
             {with_cause(convtest::open_failed("MEMO.USF"), "qmconv: MEMO.USF: " + limit), "USF"},
             {with_cause(convtest::open_failed("MEMO.GPI"), "qmconv: MEMO.GPI: " + limit), "GPI"},
             {with_cause(idxtest::image_open_failed("MEMO.GPD"), "qmconv: MEMO.GPD: " + limit), "GPD"},
             {with_cause(convtest::workfile_failed(), "qmconv: " + limit), "work file"},
         }},
        {QMWIDE_PATH,
         "m.txt",
         {
             {widetest::printed("ソース・ファイルがオープンできません") + "qmwide: m.txt: " + limit, "source"},
             {widetest::printed("ワーク・ファイルがつくれません") + "qmwide: " + limit, "work file"},
         }},
    };
    std::set<std::string> met;
    for (const Tool& t : tools) {
        for (int n = 4; n <= 16; ++n) {
            for (const char* dry : {"", "-n "}) {
                const std::string command = "ulimit -n " + std::to_string(n) + " && exec \"$0\" " + dry + t.arg;
                SCOPED_TRACE(command);
                ScratchDir dir;
                idxtest::write_files(dir, idxtest::index_set(2).old_files);
                dir.write("m.txt", "AB\r\n");
                const RunResult r = qmtest::run_program("/bin/sh", {"-c", command, t.program}, dir.path());
                // 127: the loader itself was refused a file (descriptors
                // the test runner left open count), and the program never ran.
                if (r.status == 0 || r.status == 127) continue;
                EXPECT_EQ(r.status, 1);
                const auto found = t.reports.find(r.out);
                EXPECT_NE(found, t.reports.end()) << qmtest::from_cp932(r.out) << r.err;
                if (found != t.reports.end()) met.insert(found->second);
            }
        }
    }
    EXPECT_TRUE(met.count("GPD")) << "no limit refused the image data file";
}
#endif
