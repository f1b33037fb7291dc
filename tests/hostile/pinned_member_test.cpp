// A file that may be read and written but not renamed over: append-only,
// immutable, or another file mounted over its name. The run refuses it
// before its first rename, so a set is never left half replaced and no
// work file or journal stays; once the file is free again, a rerun
// converts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostile_fixture.h"

using namespace hostile;

namespace {

// What pins a file, and what frees it again; both shell commands on a
// path, the copy the path of a file with the same bytes elsewhere.
struct Pin {
    const char* what;
    std::string (*pin)(const std::string& path, const std::string& copy);
    std::string (*unpin)(const std::string& path);
};

const Pin PINS[] = {
    {"append-only", [](const std::string& p, const std::string&) { return "chattr +a '" + p + "'"; },
     [](const std::string& p) { return "chattr -a '" + p + "'"; }},
    {"immutable", [](const std::string& p, const std::string&) { return "chattr +i '" + p + "'"; },
     [](const std::string& p) { return "chattr -i '" + p + "'"; }},
    {"a copy bind-mounted over it",
     [](const std::string& p, const std::string& copy) { return "mount --bind '" + copy + "' '" + p + "'"; },
     [](const std::string& p) { return "umount '" + p + "'"; }},
};

// The pin on one file, taken off when it goes, whatever the test found.
class Pinned {
public:
    Pinned(const Pin& pin, const std::string& path, const std::string& copy) : pin_(pin), path_(path) {
        pinned_ = std::system((pin.pin(path, copy) + " 2>/dev/null").c_str()) == 0;
    }
    ~Pinned() { release(); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    bool pinned() const { return pinned_; }
    void release() {
        if (pinned_) must(std::system(pin_.unpin(path_).c_str()) == 0, pin_.unpin(path_));
        pinned_ = false;
    }

private:
    const Pin& pin_;
    std::string path_;
    bool pinned_ = false;
};

struct Subject {
    const char* tool;
    std::string arg;
    std::map<std::string, Bytes> before;
    std::map<std::string, Bytes> after;
    std::string pinned;  // the file pinned
    Bytes refusal;
};

}  // namespace

TEST(PinnedMember, RefusedBeforeTheFirstRenameAndConvertedOnceFree) {
    if (!is_root()) GTEST_SKIP() << "needs root, to set the flags and mount";
    auto set = [](const char* member) {
        return Subject{QMCONV_PATH, "memo.idx", SET.old_files, SET.new_files, member, convtest::replace_failed(member)};
    };
    const Subject subjects[] = {
        set("MEMO.IDX"),
        set("MEMO.USF"),
        set("MEMO.GPI"),
        {QMCONV_PATH,
         "memo.cfg",
         {{"MEMO.CFG", CFG_OLD}},
         {{"MEMO.CFG", CFG_NEW}},
         "MEMO.CFG",
         convtest::replace_failed("MEMO.CFG")},
        {QMWIDE_PATH, "m.txt", {{"m.txt", TEXT}}, {{"m.txt", widened(TEXT)}}, "m.txt", W_REPLACE_FAILED},
    };
    int ran = 0;
    std::string not_here;
    for (const Pin& pin : PINS) {
        for (const Subject& s : subjects) {
            SCOPED_TRACE(std::string(pin.what) + ": " + s.pinned);
            ScratchDir dir;
            ScratchDir elsewhere;
            for (const auto& [name, bytes] : s.before) write_file(dir, name, bytes);
            elsewhere.write("copy", s.before.at(s.pinned));
            Pinned pinned(pin, dir / s.pinned, elsewhere / "copy");
            if (!pinned.pinned()) {
                not_here += std::string(" ") + pin.what;
                break;  // the next subjects would not get it either
            }
            expect_run(dir, {s.tool, s.arg, 0, 1, s.refusal, {}, {}});
            pinned.release();
            std::map<std::string, Bytes> changed;
            for (const auto& [name, bytes] : s.after)
                if (bytes != s.before.at(name)) changed[name] = bytes;
            expect_run(dir, {s.tool, s.arg, 0, 0, "", changed, {}});
            ++ran;
        }
    }
    if (!not_here.empty()) std::printf("[pinned] not available here:%s\n", not_here.c_str());
    if (ran == 0) GTEST_SKIP() << "no file can be pinned here";
}
