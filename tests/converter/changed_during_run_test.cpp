// A source saved anew while the run converts it (after it was read, before
// the commit): never overwritten, and an index set is not left half
// replaced for it.
#include <gtest/gtest.h>

#include <functional>

#include "cfg_fixture.h"
#include "index_fixture.h"
#include "platform/testing/forwarding_file_services.h"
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
