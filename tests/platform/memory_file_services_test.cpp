// The in-memory file services must answer every call as the POSIX ones do,
// or the fuzz targets that run on them would test another program. Each
// script runs on both, on the same starting files, and the observations and
// the files left must agree.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/testing/memory_file_services.h"
#include "support/scratch.h"
#include "system_file_services.h"

using qmtest::Bytes;
using qmtest::ScratchDir;

namespace {

// The run function sees only the common interface, so it cannot tell which implementation it
// drives. Its log is compared as text, so a script may write only what must be equal on both:
// handle numbers, inodes and devices go in as tests such as h >= 0 or as equalities, not as raw
// values.
struct Script {
    const char* name;
    std::function<void(plat::FileServices&, std::string& log)> run;
};

// The semicolon keeps neighbouring entries apart, and a bool arrives as 0 or 1: a close that
// succeeds adds "close=1;". When the logs differ, the label shows which call disagreed.
void note(std::string& log, const std::string& what, long v) { log += what + "=" + std::to_string(v) + ";"; }

// An open whose attributes the script does not look at.
int open_only(plat::FileServices& fs, const std::string& path) {
    plat::FileInfo ignored;
    return fs.open_read(path, ignored);
}

// A failed read and the end of the file must look different in the log: a negative count gives
// "<error>", a count of 0 an empty string.
std::string read_some(plat::FileServices& fs, int h, std::size_t n) {
    std::string buf(n, '\0');
    // One call and no loop, so that a short read shows as a shorter string instead of being evened
    // out.
    long got = fs.read(h, buf.data(), n);
    return got < 0 ? "<error>" : buf.substr(0, static_cast<std::size_t>(got));
}

// The outcome goes in as its enum number, followed by the name only where one was found. What an
// implementation leaves in found after any other outcome is not compared.
std::string resolved(plat::FileServices& fs, const std::string& dir, const std::string& name) {
    std::string found;
    plat::Resolve r = fs.resolve(dir, name, found);
    return std::to_string(static_cast<int>(r)) + ":" +
           (r == plat::Resolve::exact || r == plat::Resolve::case_blind ? found : "");
}

const Script SCRIPTS[] = {
    {"reads and seeks",
     [](plat::FileServices& fs, std::string& log) {
         int h = open_only(fs, "a.txt");
         log += read_some(fs, h, 3) + "|" + read_some(fs, h, 10) + "|" + read_some(fs, h, 4) + "|";
         // From offset 1 of "hello" the next read gives "el" and ends at 3; going back by 2
         // returns to 1, where one byte gives "e" and leaves the position at 2.
         note(log, "seek_set", fs.seek_set(h, 1));
         log += read_some(fs, h, 2) + "|";
         note(log, "seek_cur", fs.seek_cur(h, -2));
         log += read_some(fs, h, 1) + "|";
         // From position 2 this would land at -3, which POSIX lseek refuses.
         note(log, "seek_cur_before_start", fs.seek_cur(h, -5));
         // A position past the end is legal on POSIX, and the read there reports the end of the
         // file rather than an error.
         note(log, "seek_past_end", fs.seek_set(h, 100));
         log += read_some(fs, h, 4) + "|";
         note(log, "write_on_read_handle", fs.write(h, "x", 1));
         note(log, "close", fs.close(h));
         note(log, "open_missing", open_only(fs, "none.txt") >= 0);
     }},
    {"work file, rename over an open source",
     [](plat::FileServices& fs, std::string& log) {
         // Opened before the rename, so that this handle stays on the old file while the name
         // moves to the new one.
         int src = open_only(fs, "a.txt");
         int w = fs.create_work("w.$$$");
         note(log, "write", fs.write(w, "xyz", 3));
         // With three bytes written, a "q" at offset 5 leaves bytes 3 and 4 unwritten. POSIX fills
         // such a gap with zeros, so the file is "xyz", two zero bytes and "q", 6 bytes in all.
         // The rename puts it under a.txt, where the final comparison of files checks it.
         note(log, "gap", fs.seek_set(w, 5) && fs.write(w, "q", 1) == 1);
         // Nothing can be stored with a length of 0, so the call asks only whether a handle made
         // for writing refuses to be read. The count is folded to -1 or 0 because only the failure
         // matters.
         note(log, "read_on_write_handle", fs.read(w, nullptr, 0) < 0 ? -1 : 0);
         plat::FileAttributes attrs;
         note(log, "read_attributes", fs.read_attributes(src, attrs));
         // Only the mode is changed. The other attributes stay as read from the source, so
         // write_attributes gets a complete set.
         attrs.mode = 0640;
         note(log, "write_attributes", fs.write_attributes(w, attrs));
         note(log, "sync", fs.sync(w));
         note(log, "close", fs.close(w));
         note(log, "rename", fs.rename("w.$$$", "a.txt"));
         log += read_some(fs, src, 10) + "|";  // the replaced file stays readable
         fs.close(src);
         plat::FileInfo info;
         note(log, "stat", fs.stat("a.txt", info));
         // The mask drops the file type bits that a POSIX st_mode carries. The name now leads to
         // the work file, so 0640 is expected here, logged in decimal as 416.
         note(log, "mode", info.mode & 07777);
         note(log, "regular", info.is_regular);
         note(log, "sync_dir", fs.sync_dir("."));
     }},
    {"a work file replaces whatever had its name",
     [](plat::FileServices& fs, std::string& log) {
         int w = fs.create_work("a.txt");
         note(log, "create", w >= 0);
         fs.close(w);
         int r = open_only(fs, "a.txt");
         // The work file was closed without a write, so the name must read as empty; "hello" here
         // would mean that the old contents survived the create.
         log += read_some(fs, r, 10) + "|";
         fs.close(r);
         note(log, "create_in_missing_dir", fs.create_work("nodir/w.$$$") >= 0);
         note(log, "create_over_dir", fs.create_work("Sub") >= 0);
         // The leading "./" must lead to the same entry as "Sub/w.$$$", the key under which the
         // walk of the real directory finds it.
         int sub = fs.create_work("./Sub/w.$$$");
         note(log, "create_in_sub", sub >= 0);
         fs.close(sub);
     }},
    {"unnamed work files: refused where a work file is, and no entry made",
     [](plat::FileServices& fs, std::string& log) {
         // Where the file system refuses unnamed files, u is negative and the calls below run on a
         // bad handle. Both sides must then fail alike, so the script needs no branch for that
         // case.
         int u = fs.create_unnamed_work("u.$$$");
         note(log, "create", u >= 0);
         note(log, "write", fs.write(u, "abcdef", 6));
         plat::FileAttributes attrs;
         int src = open_only(fs, "a.txt");
         note(log, "read_attributes", fs.read_attributes(src, attrs));
         fs.close(src);
         attrs.mode = 0640;
         note(log, "write_attributes", fs.write_attributes(u, attrs));
         plat::FileInfo info;
         note(log, "stat_open", fs.stat_open(u, info));
         note(log, "size", static_cast<long>(info.size));
         note(log, "links", static_cast<long>(info.nlink));
         note(log, "sync", fs.sync(u));
         note(log, "close", fs.close(u));
         // last_error is asked right after the stat that failed, before another call can change
         // it. ENOENT shows that the name is absent, not merely unreadable.
         note(log, "no_entry", !fs.stat("u.$$$", info) && fs.last_error() == ENOENT);
         // The caller's file under the name stays as it was.
         int over = fs.create_unnamed_work("a.txt");
         note(log, "over_own_file", over >= 0);
         fs.close(over);
         int r = open_only(fs, "a.txt");
         log += read_some(fs, r, 10) + "|";
         fs.close(r);
         note(log, "over_dir", fs.create_unnamed_work("Sub") >= 0);
         note(log, "in_missing_dir", fs.create_unnamed_work("nodir/u.$$$") >= 0);
         int sub = fs.create_unnamed_work("./Sub/u.$$$");
         note(log, "in_sub", sub >= 0);
         fs.close(sub);
         // The view takes names relative to Sub, so this create is for Sub/u.$$$ and must leave no
         // entry there either.
         auto view = fs.open_directory("Sub");
         int in_view = view->create_unnamed_work("u.$$$");
         note(log, "in_view", in_view >= 0);
         view->close(in_view);
     }},
    {"renames and removes that fail",
     [](plat::FileServices& fs, std::string& log) {
         // The failing renames come before the one that moves a.txt into Sub, because they need
         // a.txt as their source. Had one of them moved it, the later answers and the files left
         // would differ.
         note(log, "rename_missing", fs.rename("none", "b"));
         note(log, "rename_onto_dir", fs.rename("a.txt", "Sub"));
         note(log, "rename_into_missing_dir", fs.rename("a.txt", "nodir/a.txt"));
         note(log, "rename_into_dir", fs.rename("a.txt", "Sub/moved.txt"));
         // POSIX counts a rename of a name onto itself as a success that changes nothing, so x.txt
         // must still be there at the end.
         note(log, "rename_to_itself", fs.rename("x.txt", "x.txt"));
         note(log, "remove_missing", fs.remove("none"));
         // This must take X.TXT alone. x.txt differs only in case and has to stay, which the
         // comparison of files left shows.
         note(log, "remove", fs.remove("X.TXT"));
     }},
    {"a rename that replaces nothing",
     [](plat::FileServices& fs, std::string& log) {
         note(log, "onto_a_file", fs.rename_noreplace("a.txt", "x.txt"));
         note(log, "onto_a_file_is_eexist", fs.last_error() == EEXIST);
         note(log, "onto_a_dir", fs.rename_noreplace("a.txt", "Sub"));
         note(log, "missing", fs.rename_noreplace("none", "new.txt"));
         // The refused attempts above must have left a.txt in place for this one to succeed. The
         // next rename then carries the file on, so it ends as Sub/new.txt and neither a.txt nor
         // new.txt remains.
         note(log, "to_a_free_name", fs.rename_noreplace("a.txt", "new.txt"));
         note(log, "into_sub", fs.rename_noreplace("new.txt", "Sub/new.txt"));
     }},
    {"names looked up ignoring case",
     [](plat::FileServices& fs, std::string& log) {
         // A.TXT has a single entry to match, while x.TXT and X.txt each match both x.txt and
         // X.TXT and equal neither. SUB asks about a directory, b.dat about a name inside one, and
         // nodir about a directory that is not there.
         log += resolved(fs, ".", "a.txt") + "|" + resolved(fs, ".", "A.TXT") + "|" + resolved(fs, ".", "x.TXT") + "|" +
                resolved(fs, ".", "X.txt") + "|" + resolved(fs, ".", "none") + "|" + resolved(fs, ".", "SUB") + "|" +
                resolved(fs, "Sub", "b.dat") + "|" + resolved(fs, "nodir", "a.txt") + "|";
     }},
    {"directories",
     [](plat::FileServices& fs, std::string& log) {
         plat::FileInfo info;
         note(log, "stat_dir", fs.stat("Sub", info) && info.is_directory && !info.is_regular);
         note(log, "stat_missing", fs.stat("none", info));
         // POSIX lets a directory be opened for reading but fails a read from it, so the open and
         // the read are noted separately.
         int h = fs.open_read("Sub", info);
         note(log, "open_dir", h >= 0 && info.is_directory);
         note(log, "read_dir", fs.read(h, nullptr, 0) < 0 ? -1 : 0);
         fs.close(h);
         int lock = fs.lock_dir("Sub/");
         note(log, "lock", lock >= 0);
         note(log, "unlock", fs.unlock_dir(lock));
         note(log, "lock_missing", fs.lock_dir("nodir") >= 0);
         int a = fs.open_read("a.txt", info);
         int b = open_only(fs, "./a.txt");
         plat::FileInfo again;
         fs.stat("a.txt", again);
         // The numbers themselves differ between disk and memory, so only their equality is
         // logged: an open and a stat of one name must agree on the file.
         note(log, "same_identity", info.ino == again.ino && info.dev == again.dev);
         fs.close(a);
         fs.close(b);
     }},
    {"identities, attributes and directories",
     [](plat::FileServices& fs, std::string& log) {
         plat::FileInfo info;
         int h = fs.open_read("a.txt", info);
         note(log, "size", static_cast<long>(info.size));
         note(log, "links", static_cast<long>(info.nlink));
         plat::FileAttributes attrs;
         note(log, "read_attributes", fs.read_attributes(h, attrs));
         note(log, "mode", attrs.mode);
         int w = fs.create_work("w.$$$");
         note(log, "write", fs.write(w, "abcdefg", 7));
         attrs.mode = 0604;
         note(log, "write_attributes", fs.write_attributes(w, attrs));
         plat::FileInfo work;
         // Taken through the handle while it is open and kept until after the close, when the
         // file's name must lead to the same identity.
         note(log, "stat_open", fs.stat_open(w, work));
         note(log, "work_size", static_cast<long>(work.size));
         note(log, "work_mode", work.mode & 07777);
         fs.close(w);
         fs.close(h);
         plat::FileInfo named;
         note(log, "stat_work", fs.stat("w.$$$", named) && plat::same_file(named, work));
         note(log, "may_write", fs.may_write("a.txt"));
         note(log, "stat_missing", fs.stat("none", named));
         note(log, "missing_is_enoent", fs.last_error() == ENOENT);
         note(log, "open_missing_is_enoent", fs.open_read("none", named) < 0 && fs.last_error() == ENOENT);
         auto sub = fs.open_directory("Sub");
         note(log, "open_directory", sub != nullptr);
         // The handle comes from the view but is read and closed through the parent, so an
         // implementation must let the two share their handles.
         int b = sub->open_read("b.dat", named);
         log += read_some(fs, b, 20) + "|";
         fs.close(b);
         int sw = sub->create_work("w2.$$$");
         sub->close(sw);
         note(log, "rename_in_sub", sub->rename("w2.$$$", "c.dat"));
         note(log, "sync_sub", sub->sync_dir("."));
         int lock = sub->lock_dir(".");
         // The unlock runs only if the lock was taken, so the entry is 1 only when both succeed.
         note(log, "lock_sub", lock >= 0 && sub->unlock_dir(lock));
         note(log, "open_missing_directory", fs.open_directory("nodir") != nullptr);
     }},
};

class MemoryVsPosix : public ::testing::TestWithParam<Script> {};

}  // namespace

TEST_P(MemoryVsPosix, SameAnswersAndFiles) {
    ScratchDir dir;
    // The real directory needs Sub before a file can be written into it. The double is given no
    // such call: the path Sub/b.dat alone must make Sub exist there.
    std::filesystem::create_directory(dir / "Sub");
    dir.write("a.txt", "hello");
    dir.write("x.txt", "lower");
    dir.write("X.TXT", "upper");
    dir.write("Sub/b.dat", "in sub");
    plat::MemoryFileServices mem;
    mem.put("a.txt", "hello");
    mem.put("x.txt", "lower");
    mem.put("X.TXT", "upper");
    mem.put("Sub/b.dat", "in sub");
    plat::NativeFileServices posix(dir.path());
    // A file system without unnamed files (an older overlay, FUSE) refuses
    // them all; the double then does too.
    const int probe = posix.create_unnamed_work("probe");
    // Only EOPNOTSUPP turns support off in the double. If the probe fails for another reason, the
    // double keeps its support and the logs show the difference. The error is read before the
    // close, which could replace it.
    mem.set_unnamed_files_supported(probe >= 0 || posix.last_error() != EOPNOTSUPP);
    if (probe >= 0) posix.close(probe);

    std::string posix_log;
    std::string mem_log;
    GetParam().run(posix, posix_log);
    GetParam().run(mem, mem_log);
    EXPECT_EQ(mem_log, posix_log);

    std::map<std::string, Bytes> on_disk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!e.is_regular_file()) continue;
        // Paths relative to the scratch directory, such as "Sub/b.dat", match the keys the double
        // uses.
        const std::string name = std::filesystem::relative(e.path(), dir.path()).string();
        on_disk[name] = dir.read(name);
        // This covers files the script never touched as well, so the mode that put gives a file
        // must equal the one dir.write gives it.
        EXPECT_EQ(mem.mode_of(name), dir.mode(name)) << name;
    }
    // Comparing whole maps catches a file missing on either side as well as one with other bytes.
    EXPECT_EQ(mem.files(), on_disk);
    EXPECT_EQ(mem.open_handles(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Scripts, MemoryVsPosix, ::testing::ValuesIn(SCRIPTS), [](const auto& param_info) {
    std::string n = param_info.param.name;
    // GoogleTest allows only letters, digits and underscores here, so "reads and seeks" becomes
    // "reads_and_seeks". The results must also be unique: two script names that differ only in
    // punctuation would collide.
    for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

// The double blind to case models a file system such as exFAT: any
// spelling finds an entry, a create or rename onto another spelling
// replaces the entry and lists the new spelling, and resolve answers from
// the listing.
TEST(MemoryCaseBlind, FindsAnySpellingAndListsTheLastOneGiven) {
    // The steps run in order on one file system, each starting from what the step before it left,
    // so they cannot be reordered. The listed names are the whole directory after the step, not
    // only the entry it touched.
    struct Step {
        const char* what;
        std::function<long(plat::MemoryFileServices&)> call;
        long result;
        std::vector<std::string> listed;
    };
    // The inner function captures by value because it outlives this call: the table keeps it and
    // runs it later.
    auto resolved_as = [](const char* name, plat::Resolve want, const char* spelling) {
        return [=](plat::MemoryFileServices& fs) {
            std::string found;
            return static_cast<long>(fs.resolve(".", name, found) == want && found == spelling);
        };
    };
    const Step steps[] = {
        {"stat of another spelling",
         [](plat::MemoryFileServices& fs) {
             plat::FileInfo info;
             return static_cast<long>(fs.stat("MEMO.CFG", info) && info.size == 5);
         },
         1,
         {"memo.cfg"}},
        {"open of another spelling reads the file",
         [](plat::MemoryFileServices& fs) {
             int h = open_only(fs, "Memo.Cfg");
             const std::string got = read_some(fs, h, 10);
             fs.close(h);
             return static_cast<long>(got == "hello");
         },
         1,
         {"memo.cfg"}},
        {"resolve of another spelling gives the listed one",
         resolved_as("MEMO.CFG", plat::Resolve::case_blind, "memo.cfg"),
         1,
         {"memo.cfg"}},
        {"resolve of the listed spelling is exact",
         resolved_as("memo.cfg", plat::Resolve::exact, "memo.cfg"),
         1,
         {"memo.cfg"}},
        {"rename onto another spelling replaces the file and lists the new spelling",
         [](plat::MemoryFileServices& fs) {
             // Once the work file is renamed, one entry must remain: its old name is gone, and
             // memo.cfg has given way to MEMO.CFG instead of standing beside it.
             int w = fs.create_work("w.$$$");
             fs.write(w, "new", 3);
             fs.close(w);
             return static_cast<long>(fs.rename("w.$$$", "MEMO.CFG"));
         },
         1,
         {"MEMO.CFG"}},
        {"create onto another spelling replaces the file",
         [](plat::MemoryFileServices& fs) {
             int w = fs.create_work("memo.CFG");
             return static_cast<long>(fs.close(w));
         },
         1,
         {"memo.CFG"}},
        {"remove of another spelling",
         [](plat::MemoryFileServices& fs) { return static_cast<long>(fs.remove("MEMO.cfg")); },
         1,
         {}},
    };
    plat::MemoryFileServices fs;
    fs.set_case_blind(true);
    fs.put("memo.cfg", "hello");
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(fs), s.result) << s.what;
        std::vector<std::string> listed;
        for (const auto& [name, bytes] : fs.files()) listed.push_back(name);
        EXPECT_EQ(listed, s.listed) << s.what;
    }
    EXPECT_EQ(fs.open_handles(), 0U);
}

// A power loss keeps a rename onto another spelling whole or not at all:
// never both spellings, never neither.
TEST(MemoryCaseBlind, ARenameOntoAnotherSpellingIsOneChange) {
    for (const bool kept : {false, true}) {
        plat::MemoryFileServices fs;
        fs.set_case_blind(true);
        fs.put("memo.cfg", "old");
        int w = fs.create_work("w.$$$");
        fs.write(w, "new", 3);
        // Syncing the file and then the directory settles everything so far, which leaves the
        // rename as the only change a power loss can undo.
        fs.sync(w);
        fs.close(w);
        fs.sync_dir(".");
        ASSERT_TRUE(fs.rename("w.$$$", "MEMO.CFG"));
        // Were the rename recorded as a removal and an addition, a power loss could keep one
        // without the other. A single entry rules that out, and its index 0 is what the next call
        // names as kept.
        ASSERT_EQ(fs.unsynced_changes().size(), 1U);
        fs.lose_power(kept ? std::set<std::size_t>{0} : std::set<std::size_t>{}, true);
        const std::map<std::string, std::string> want =
            kept ? std::map<std::string, std::string>{{"MEMO.CFG", "new"}}
                 : std::map<std::string, std::string>{{"memo.cfg", "old"}, {"w.$$$", "new"}};
        EXPECT_EQ(fs.files(), want) << (kept ? "kept" : "lost");
    }
}

// A remount numbers the files anew by their names, as FAT under FUSE does:
// whatever file a name holds gets the number the name's file had; links
// keep one number between them; every time falls in one 2-second step.
// Handles and locks are gone, the files and their bytes stay.
TEST(MemoryRemount, RenumbersByNameAndCoarsensTheTimes) {
    plat::MemoryFileServices m;
    // b is made before a, so the order of creation differs from the order of the names.
    m.put("b", "old b");
    m.put("a", "a");
    ASSERT_TRUE(m.link("a", "c"));
    plat::FileInfo before_b;
    plat::FileInfo info;
    ASSERT_TRUE(m.stat("b", before_b));
    // The handle is left open on purpose, to give the remount one to drop.
    ASSERT_GE(m.open_read("a", info), 0);
    const auto files = m.files();
    m.remount();
    EXPECT_EQ(m.open_handles(), 0U);
    EXPECT_TRUE(m.files() == files);
    plat::FileInfo a, b, c;
    ASSERT_TRUE(m.stat("a", a) && m.stat("b", b) && m.stat("c", c));
    EXPECT_EQ(a.ino, c.ino);
    EXPECT_NE(a.ino, b.ino);
    EXPECT_EQ(a.mtime_ns % 2'000'000'000, 0);
    EXPECT_EQ(a.mtime_ns, b.mtime_ns);
    EXPECT_EQ(b.birth_ns, 0);
    // Another file under b's name, and the volume mounted again: it has
    // the number b's old file had, and the same time.
    m.put("b", "new b");
    m.remount();
    plat::FileInfo new_b;
    ASSERT_TRUE(m.stat("b", new_b));
    // The number, the time and the size all match although the file is another one: "old b" and
    // "new b" are both 5 bytes long. After a remount on such a volume, only the contents tell the
    // two apart.
    EXPECT_EQ(new_b.ino, b.ino);
    EXPECT_EQ(new_b.mtime_ns, b.mtime_ns);
    EXPECT_EQ(new_b.size, b.size);
}

// With set_sparse, every whole block of zeros counted from the start is a
// hole: next_data gives the offset itself in data, the next block of data
// from inside a hole, and ENXIO where only holes follow; a block of zeros
// cut short by the end is data. Without it, there is no hole.
TEST(MemorySparse, WholeBlocksOfZerosAreHoles) {
    constexpr std::uint64_t B = plat::MemoryFileServices::SPARSE_BLOCK;
    // data, a hole of two blocks, data, a hole to the end; then a file
    // whose zero tail is short of a block.
    const std::string holes_inside = std::string(B, 'd') + std::string(2 * B, '\0') + std::string(10, 'e') +
                                     std::string(B - 10, '\0') + std::string(2 * B, '\0');
    // The second block has B - 1 zeros, one short of a whole block, so it counts as data.
    const std::string short_tail = std::string(B, 'd') + std::string(B - 1, '\0');
    struct Case {
        const std::string* bytes;
        bool sparse;
        std::uint64_t offset;
        bool found;
        std::uint64_t data_at;  // when found
    };
    // The longer file is six blocks: block 0 is data, 1 and 2 a hole, 3 data, 4 and 5 a hole.
    // Offset 2B + 7 lies in block 2, so the next data is at 3B. Offset 3B + 20 is a zero byte, but
    // its block begins with ten letters, so the whole block is data and the offset itself is the
    // answer.
    const Case cases[] = {
        {&holes_inside, true, 5, true, 5},              // in data
        {&holes_inside, true, B, true, 3 * B},          // at a hole's start
        {&holes_inside, true, 2 * B + 7, true, 3 * B},  // inside it
        {&holes_inside, true, 3 * B + 20, true, 3 * B + 20},
        {&holes_inside, true, 4 * B, false, 0},  // only holes to the end
        {&holes_inside, true, 6 * B, false, 0},  // at the end
        {&short_tail, true, B + 3, true, B + 3},
        {&holes_inside, false, B, true, B},
        {&holes_inside, false, 4 * B + 1, true, 4 * B + 1},
    };
    for (const Case& c : cases) {
        plat::MemoryFileServices fs;
        fs.set_sparse(c.sparse);
        fs.put("f", *c.bytes);
        plat::FileInfo info;
        const int h = fs.open_read("f", info);
        ASSERT_GE(h, 0);
        std::uint64_t at = 0;
        const std::string what = "offset " + std::to_string(c.offset) + (c.sparse ? " sparse" : " dense");
        EXPECT_EQ(fs.next_data(h, c.offset, at), c.found) << what;
        if (c.found) {
            EXPECT_EQ(at, c.data_at) << what;
        } else {
            // ENXIO is also what Linux lseek gives for SEEK_DATA when no data follows. It is
            // checked before the close, which could change the last error.
            EXPECT_EQ(fs.last_error(), ENXIO) << what;
        }
        fs.close(h);
    }
}
