// The line that says a run waits for another run's directory lock goes to
// the console the caller gave the tool, as every other line does (a page
// shows it with the run's messages), and in a list's run before the lines
// of the file it waits for, which are held until that file is done.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "converter/cfg_fixture.h"
#include "converter/conv_fixture.h"
#include "converter/frontend.h"
#include "platform/forwarding_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "support/scratch.h"
#include "widener/frontend.h"

namespace {

// Another holds every directory lock until `held_for` after the first try:
// past the second after which a tool says that it waits.
class HeldAWhile final : public plat::ForwardingFileServices {
public:
    explicit HeldAWhile(plat::FileServices& inner) : ForwardingFileServices(inner) {}
    int lock_dir(const std::string& dir) override {
        const auto now = std::chrono::steady_clock::now();
        if (tries_++ == 0) free_at_ = now + std::chrono::milliseconds(1300);
        if (now < free_at_) {
            busy_ = true;
            return -1;
        }
        busy_ = false;
        return ForwardingFileServices::lock_dir(dir);
    }
    int last_error() const override { return busy_ ? EWOULDBLOCK : ForwardingFileServices::last_error(); }

private:
    int tries_ = 0;
    bool busy_ = false;
    std::chrono::steady_clock::time_point free_at_;
};

}  // namespace

TEST(LockWaitNote, GoesToTheCallersConsoleFirst) {
    const std::string note = qmtest::to_cp932("このディレクトリで実行中の処理の終了を待っています。") + "\n";
    struct Case {
        const char* tool;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"qmconv", {"memo.cfg"}},
        {"qmconv", {"--files0-from=LIST"}},
        {"qmwide", {"m.txt"}},
        {"qmwide", {"--files0-from=LIST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args[0]);
        plat::MemoryFileServices mem;
        mem.put("MEMO.CFG", convtest::cfg_v201());
        mem.put("m.txt", "AB\r\n");
        mem.put("LIST", std::string(c.tool) == "qmconv" ? std::string("memo.cfg", 9) : std::string("m.txt", 6));
        HeldAWhile fs(mem);
        plat::StringConsole con;
        int status = -1;
        if (std::string(c.tool) == "qmconv") {
            qmconv::ConvContext ctx(fs, con);
            status = qmconv::run_qmconv(ctx, c.args);
        } else {
            status = qmwide::run_qmwide(fs, con, c.args);
        }
        EXPECT_EQ(status, 0) << qmtest::from_cp932(con.text);
        // Said once, before anything else the run prints.
        EXPECT_EQ(con.text.substr(0, note.size()), note) << qmtest::from_cp932(con.text);
        EXPECT_EQ(con.text.find(note, 1), std::string::npos) << qmtest::from_cp932(con.text);
    }
}
