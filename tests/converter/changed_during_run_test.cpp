// A source saved anew while the run converts it (after it was read, before
// the commit): never overwritten, and an index set is not left half
// replaced for it; saved twice around the exchange, neither edit is lost.
#include <gtest/gtest.h>

#include <functional>

#include "cfg_fixture.h"
#include "index_fixture.h"
#include "platform/forwarding_file_services.h"
#include "platform/testing/memory_file_services.h"

using namespace idxtest;

namespace {

// Runs `edit` at the commit's first write-access check: every member has
// been read and converted by then, and nothing renamed.
class EditAtCommit final : public plat::ForwardingFileServices {
public:
    EditAtCommit(plat::FileServices& inner, std::function<void()> edit)
        : ForwardingFileServices(inner), edit_(std::move(edit)) {}
    bool may_write(const std::string& path) override {
        if (edit_) std::exchange(edit_, nullptr)();
        return ForwardingFileServices::may_write(path);
    }

private:
    std::function<void()> edit_;
};

}  // namespace

TEST(ChangedDuringRun, TheEditIsKeptAndNothingReplaced) {
    const IndexSet s = index_set(2);
    const Bytes cfg = convtest::cfg_v201();
    struct Case {
        const char* what;
        Files before;
        std::string arg;
        std::string edited;  // the member saved anew
        Bytes out;
    };
    const Case cases[] = {
        {"the GPI of a set", s.old_files, "memo.idx", "MEMO.GPI", convtest::replace_failed("MEMO.GPI")},
        {"the IDX of a set", s.old_files, "memo.idx", "MEMO.IDX", convtest::replace_failed("MEMO.IDX")},
        {"a CFG", {{"MEMO.CFG", cfg}}, "memo.cfg", "MEMO.CFG", convtest::replace_failed("MEMO.CFG")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool same_size : {false, true}) {
            plat::MemoryFileServices mem;
            for (const auto& [name, bytes] : c.before) mem.put(name, bytes);
            Bytes edit = c.before.at(c.edited);
            if (same_size)
                edit[60] = static_cast<char>(edit[60] ^ 0x55);
            else
                edit += "saved again";
            // put() gives a new file; saved in place it is the same file with
            // a new modification time, which the check sees as well.
            EditAtCommit fs(mem, [&] { mem.put(c.edited, edit); });
            auto r = convtest::run_in(fs, {c.arg});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.out) << qmtest::from_cp932(r.out);
            Files expected = c.before;
            expected[c.edited] = edit;
            EXPECT_TRUE(mem.files() == expected);
        }
    }
}

namespace {

// Saves `member` anew twice around the exchange number `at` (from 1): right
// before it, so that the run swaps that edit back, and right after it, over
// the work file then under the name, so that the swap-back puts the second
// edit under the work name.
class EditsAroundExchange final : public plat::ForwardingFileServices {
public:
    EditsAroundExchange(plat::MemoryFileServices& mem, std::string member, int at, Bytes first, Bytes second)
        : ForwardingFileServices(mem),
          mem_(mem),
          member_(std::move(member)),
          at_(at),
          first_(std::move(first)),
          second_(std::move(second)) {}
    bool exchange(const std::string& a, const std::string& b) override {
        const bool now = ++seen_ == at_;
        if (now) mem_.put(member_, first_);
        const bool exchanged = ForwardingFileServices::exchange(a, b);
        if (now) mem_.put(member_, second_);
        return exchanged;
    }

private:
    plat::MemoryFileServices& mem_;
    std::string member_;
    int at_;
    int seen_ = 0;
    Bytes first_;
    Bytes second_;
};

}  // namespace

// The second edit is not the work file: it stays under the work name, which
// the message names; the first is under the member's name. A set stopped
// there after its first rename keeps its journal for the next run.
TEST(ChangedDuringRun, AnEditSavedAfterTheExchangeStaysUnderTheWorkName) {
    const IndexSet s = index_set(2);
    struct Case {
        const char* what;
        Files before;
        std::string arg;
        std::string member;
        int exchange;  // the member's, counted from 1
        std::string work_name;
        bool journal_left;
    };
    const Case cases[] = {
        {"a CFG", {{"MEMO.CFG", convtest::cfg_v201()}}, "memo.cfg", "MEMO.CFG", 1, "QMCV_CFG.$$$", false},
        {"the IDX of a set, renamed first", s.old_files, "memo.idx", "MEMO.IDX", 1, "QMCV_IDX.$$$", false},
        {"the USF of a set, after the IDX", s.old_files, "memo.idx", "MEMO.USF", 2, "QMCV_USF.$$$", true},
    };
    const Bytes first = "EDIT 1";
    const Bytes second = "EDIT 2";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryFileServices mem;
        for (const auto& [name, bytes] : c.before) mem.put(name, bytes);
        EditsAroundExchange fs(mem, c.member, c.exchange, first, second);
        const auto r = convtest::run_in(fs, {c.arg});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, convtest::line("更新中に保存されたファイルは " + c.work_name + " にあります。") +
                             convtest::abort_msg())
            << qmtest::from_cp932(r.out);
        const Files after = mem.files();
        EXPECT_TRUE(after.count(c.member) && after.at(c.member) == first);
        EXPECT_TRUE(after.count(c.work_name) && after.at(c.work_name) == second);
        EXPECT_EQ(after.count("QMCV_SET.$$$") == 1, c.journal_left);
    }
}
