// The dry run (-n) against the real run of the same command, through the
// real binaries, where the work names already hold the caller's own files
// (what a killed run leaves): the same exit status and message as the real
// run, and the dry run's directory left as it was, its modification time
// included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>

#include "hostile_fixture.h"

using namespace hostile;

namespace {

// A user who is neither root nor the second user, in the second user's group.
constexpr uid_t THIRD_UID = 4321;

struct DryCase {
    const char* what;
    const char* tool;
    std::string arg;
    // A file system of its own for the directory ("-o size=..." of a
    // tmpfs), or none.
    std::string tmpfs;
    std::function<void(const ScratchDir&)> setup;
    uid_t as;
    // The dry run's line where the real run succeeds; empty where it fails.
    Bytes would;
};

// The modification time of a directory, in ns.
std::int64_t mtime_of(const std::string& path) {
    struct stat st {};
    must(::stat(path.c_str(), &st) == 0, "stat " + path);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// An hour back, so that any change of the directory shows.
void age(const std::string& path) {
    struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    must(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "utimensat " + path);
}

// Whether the file system of `dir` has files without a name.
bool has_unnamed_files(const ScratchDir& dir) {
    const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

void run_dry_case(const DryCase& c) {
    SCOPED_TRACE(c.what);
    ScratchDir dry_dir;
    ScratchDir real_dir;
    std::unique_ptr<Mount> dry_mount;
    std::unique_ptr<Mount> real_mount;
    if (!c.tmpfs.empty()) {
        dry_mount = std::make_unique<Mount>("-t tmpfs -o " + c.tmpfs + " tmpfs", dry_dir.path());
        real_mount = std::make_unique<Mount>("-t tmpfs -o " + c.tmpfs + " tmpfs", real_dir.path());
        if (!dry_mount->mounted() || !real_mount->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    if (!has_unnamed_files(dry_dir)) GTEST_SKIP() << "no files without a name on this file system";
    for (const ScratchDir* d : {&dry_dir, &real_dir}) {
        must(::chmod(d->path().c_str(), 0777) == 0, "chmod dir");
        c.setup(*d);
        age(d->path());
    }
    const Snapshot before = snapshot(dry_dir);
    const std::int64_t time_before = mtime_of(dry_dir.path());
    const Ran dry = run_tool(c.tool, {"-n", c.arg}, dry_dir.path(), c.as);
    const Ran real = run_tool(c.tool, {c.arg}, real_dir.path(), c.as);
    // The row stages what it says.
    EXPECT_EQ(real.status, c.would.empty() ? 1 : 0) << qmtest::from_cp932(real.out);
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(dry.out, real.status == 0 ? c.would : real.out) << qmtest::from_cp932(dry.out);
    EXPECT_EQ(dry.err, real.err);
    const Snapshot after = snapshot(dry_dir);
    EXPECT_TRUE(after == before) << "left:\n" << describe(after) << "before:\n" << describe(before);
    EXPECT_EQ(mtime_of(dry_dir.path()), time_before) << "the dry run changed the directory's time";
}

// What `source` makes, and beside it empty work files under `work_names`
// of the user `owner` (and of that user's group).
std::function<void(const ScratchDir&)> left_by_a_killed_run(std::function<void(const ScratchDir&)> source,
                                                            std::vector<std::string> work_names,
                                                            uid_t owner = OTHER_UID) {
    return [=](const ScratchDir& d) {
        source(d);
        for (const std::string& w : work_names) write_file(d, w, "", 0600, owner, owner);
    };
}

void sample(const ScratchDir& d, const std::string& args) {
    must(shell("cd '" + d.path() + "' && '" QMSAMPLE_PATH "' " + args + " >/dev/null"), "qmsample " + args);
}

void give(const ScratchDir& d, const std::vector<std::string>& names, uid_t uid, gid_t gid, unsigned mode) {
    for (const std::string& n : names) {
        const std::string p = d / n;
        must(::chown(p.c_str(), uid, gid) == 0 && ::chmod(p.c_str(), mode) == 0, "chown " + n);
    }
}

const std::vector<std::string> SET_FILES = {"MEMO.IDX", "MEMO.USF", "MEMO.GPI", "MEMO.GPD"};
const std::vector<std::string> SET_WORK = {"QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"};

}  // namespace

TEST(DryRun, MeetsEveryRefusalOfTheRealRunAndTouchesNothing) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as other users and mount a small file system";
    const char* const C = QMCONV_PATH;
    const char* const W = QMWIDE_PATH;
    // The second user's own files in a directory it may not write.
    auto unwritable = [](std::function<void(const ScratchDir&)> fill) {
        return [=](const ScratchDir& d) {
            fill(d);
            must(::chmod(d.path().c_str(), 0555) == 0, "chmod dir");
        };
    };
    auto own_text = [](const ScratchDir& d) { write_file(d, "m.txt", TEXT, 0644, OTHER_UID, OTHER_GID); };
    auto own_cfg = [](const ScratchDir& d) { write_file(d, "MEMO.CFG", CFG_OLD, 0644, OTHER_UID, OTHER_GID); };
    auto own_set = [](const ScratchDir& d) {
        write_set(d);
        give(d, SET_FILES, OTHER_UID, OTHER_GID, 0644);
    };
    // A shared directory of the second user's group, set-group-ID, and in it
    // a third user's source that the group may write: its owner cannot be
    // given to the work file.
    auto shared = [](std::function<void(const ScratchDir&)> fill, std::vector<std::string> names) {
        return [=](const ScratchDir& d) {
            fill(d);
            give(d, names, THIRD_UID, OTHER_GID, 0664);
            must(::chown(d.path().c_str(), 0, OTHER_GID) == 0 && ::chmod(d.path().c_str(), 02775) == 0, "setgid dir");
        };
    };
    // 4 MiB of text, or a set of some 9 MB, on a file system with little
    // room beside it.
    auto big_text = [](const ScratchDir& d) { sample(d, "text m.txt 4194304"); };
    auto big_set = [](const ScratchDir& d) { sample(d, "index MEMO 4000"); };
    const DryCase cases[] = {
        {"qmwide: a directory the user cannot write", W, "m.txt", "",
         unwritable(left_by_a_killed_run(own_text, {"tmpfile.$$$"})), OTHER_UID, ""},
        {"qmconv, a CFG: a directory the user cannot write", C, "memo.cfg", "",
         unwritable(left_by_a_killed_run(own_cfg, {"tmpfile.$$$", "QMCV_CFG.$$$"})), OTHER_UID, ""},
        {"qmconv, a set: a directory the user cannot write", C, "memo.idx", "",
         unwritable(left_by_a_killed_run(own_set, SET_WORK)), OTHER_UID, ""},
        {"qmwide: a full disk", W, "m.txt", "size=6m", left_by_a_killed_run(big_text, {"tmpfile.$$$"}, 0), 0, ""},
        {"qmconv, a set: a full disk", C, "memo.idx", "size=14m", left_by_a_killed_run(big_set, SET_WORK, 0), 0, ""},
        {"qmwide: another user's source in a shared set-group-ID directory", W, "m.txt", "",
         shared(left_by_a_killed_run([](const ScratchDir& d) { write_file(d, "m.txt", TEXT); }, {"tmpfile.$$$"}),
                {"m.txt"}),
         OTHER_UID, ""},
        {"qmconv, a CFG: another user's source in a shared set-group-ID directory", C, "memo.cfg", "",
         shared(left_by_a_killed_run([](const ScratchDir& d) { write_file(d, "MEMO.CFG", CFG_OLD); }, {"QMCV_CFG.$$$"}),
                {"MEMO.CFG"}),
         OTHER_UID, ""},
        {"qmconv, a set: another user's source in a shared set-group-ID directory", C, "memo.idx", "",
         shared(left_by_a_killed_run(write_set, SET_WORK), SET_FILES), OTHER_UID, ""},
        // Where the real run succeeds, the dry run leaves the directory's
        // time as it was.
        {"qmwide: nothing in the way", W, "m.txt", "", own_text, OTHER_UID,
         wmsg("ソース・ファイル m.txt を変換できます")},
        {"qmconv, a CFG: nothing in the way", C, "memo.cfg", "", own_cfg, OTHER_UID,
         convtest::would_convert("MEMO.CFG")},
        {"qmconv, a set: nothing in the way", C, "memo.idx", "", own_set, OTHER_UID,
         convtest::would_convert("MEMO.IDX")},
    };
    for (const DryCase& c : cases) run_dry_case(c);
}
