// Every file operation of an index-set conversion, and every buffer it
// obtains, made to fail in turn. Each time the sources hold their old bytes,
// or, once renames have happened, the renamed ones hold their new bytes; no
// work file is left; and the report is the one that the failed operation
// calls for, ending in the abort message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "cfg_fixture.h"
#include "converter/frontend.h"
#include "converter/names.h"
#include "index_fixture.h"
#include "platform/forwarding_file_services.h"
#include "support/fault_sweep.h"

using namespace idxtest;
using convtest::Outcome;
using qmtest::ScratchDir;

namespace {

constexpr std::size_t SMALL_BUFFER = 64;  // many reads and writes per run

// Passes every call on and notes which file each one concerns, so that the
// sweep knows what the failure of operation k must bring.
class TracingFileServices final : public plat::ForwardingFileServices {
public:
    struct Op {
        std::string name;
        std::string file;   // the name it was opened or looked up by, or the rename's target
        bool work = false;  // on a work file's handle
    };

    // The calls are noted in `ops`, which outlives these services.
    TracingFileServices(plat::FileServices& inner, std::vector<Op>& ops) : ForwardingFileServices(inner), ops_(ops) {}

    int open_read(const std::string& path, plat::FileInfo& info) override {
        note("open_read", path);
        int h = ForwardingFileServices::open_read(path, info);
        if (h >= 0) handles_[h] = {path, false};
        return h;
    }
    int create_work(const std::string& path) override {
        note("create_work", path, true);
        int h = ForwardingFileServices::create_work(path);
        if (h >= 0) handles_[h] = {path, true};
        return h;
    }
    long read(int h, void* buf, std::size_t n) override {
        on_handle("read", h);
        return ForwardingFileServices::read(h, buf, n);
    }
    long write(int h, const void* buf, std::size_t n) override {
        on_handle("write", h);
        return ForwardingFileServices::write(h, buf, n);
    }
    bool seek_set(int h, std::uint64_t offset) override {
        on_handle("seek_set", h);
        return ForwardingFileServices::seek_set(h, offset);
    }
    bool seek_cur(int h, std::int64_t offset) override {
        on_handle("seek_cur", h);
        return ForwardingFileServices::seek_cur(h, offset);
    }
    bool stat_open(int h, plat::FileInfo& info) override {
        on_handle("stat_open", h);
        return ForwardingFileServices::stat_open(h, info);
    }
    bool read_attributes(int h, plat::FileAttributes& attrs) override {
        on_handle("read_attributes", h);
        return ForwardingFileServices::read_attributes(h, attrs);
    }
    bool write_attributes(int h, const plat::FileAttributes& attrs) override {
        on_handle("write_attributes", h);
        return ForwardingFileServices::write_attributes(h, attrs);
    }
    bool sync(int h) override {
        on_handle("sync", h);
        return ForwardingFileServices::sync(h);
    }
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override {
        on_handle("start_writeback", h);
        return ForwardingFileServices::start_writeback(h, offset, length);
    }
    bool close(int h) override {
        on_handle("close", h);
        handles_.erase(h);
        return ForwardingFileServices::close(h);
    }
    bool remove(const std::string& path) override {
        note("remove", path);
        return ForwardingFileServices::remove(path);
    }
    bool rename(const std::string& from, const std::string& to) override {
        note("rename", to);
        return ForwardingFileServices::rename(from, to);
    }
    bool exchange(const std::string& a, const std::string& b) override {
        note("exchange", b);
        return ForwardingFileServices::exchange(a, b);
    }
    bool stat(const std::string& path, plat::FileInfo& info) override {
        note("stat", path);
        return ForwardingFileServices::stat(path, info);
    }
    bool may_write(const std::string& path) override {
        note("may_write", path);
        return ForwardingFileServices::may_write(path);
    }
    std::unique_ptr<plat::FileServices> open_directory(const std::string& dir) override {
        note("open_directory", dir);
        // The inner's own services: the directory's calls are not traced.
        return inner().open_directory(dir);
    }
    bool sync_dir(const std::string& dir) override {
        note("sync_dir", dir);
        return ForwardingFileServices::sync_dir(dir);
    }
    plat::Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override {
        note("resolve", name);
        return ForwardingFileServices::resolve(dir, name, found);
    }
    int lock_dir(const std::string& dir) override {
        note("lock_dir", dir);
        return ForwardingFileServices::lock_dir(dir);
    }
    bool unlock_dir(int lock) override {
        note("unlock_dir", "");
        return ForwardingFileServices::unlock_dir(lock);
    }

private:
    void note(const char* name, const std::string& file, bool work = false) { ops_.push_back({name, file, work}); }
    void on_handle(const char* name, int h) {
        auto it = handles_.find(h);
        ASSERT_NE(it, handles_.end()) << name << " on an unknown handle";
        note(name, it->second.first, it->second.second);
    }

    std::vector<Op>& ops_;
    std::map<int, std::pair<std::string, bool>> handles_;
};

// The set of the sweep: three records whose images lie far enough apart
// that the probes seek forward in the image data file, past bytes that
// nothing reads; the records point at them out of order, one twice.
IndexSet sweep_set() {
    IndexSet s = index_set(3);
    ImageSet images = image_set(2);
    std::vector<GpiEntry> entries = {images.entries[1], images.entries[0], images.entries[1]};
    Bytes gpd = images.gpd;
    const std::uint32_t shift = 200;
    const std::uint32_t gap = 200;
    gpd.insert(images.entries[1].image_offset, Bytes(gap, 'q'));
    gpd.insert(0, Bytes(shift, 'p'));
    for (auto& e : entries) e.image_offset += shift + (e.image_offset == images.entries[1].image_offset ? gap : 0);
    s.old_files["MEMO.GPI"] = gpi_v201(3, entries);
    s.new_files["MEMO.GPI"] = gpi_v300(3, entries);
    s.old_files["MEMO.GPD"] = s.new_files["MEMO.GPD"] = gpd;
    return s;
}

bool ends_with(const Bytes& s, const Bytes& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// `files` converted by naming their index file, with the given buffer size
// (0: the tool's own), on threads of the tool's own or not.
qmtest::FaultSweep<convtest::Outcome> set_sweep(const Files& files, const char* arg, std::size_t buffer,
                                                bool on_threads = false) {
    return {.lay_out = [files](const ScratchDir& d) { write_files(d, files); },
            .run = [arg, buffer](plat::FileServices& fs) { return convtest::run_in(fs, {arg}, buffer); },
            .on_threads = on_threads};
}

// The member a work file becomes.
std::string member_of(const std::string& file) {
    if (file == "QMCV_IDX.$$$") return "MEMO.IDX";
    if (file == "QMCV_USF.$$$") return "MEMO.USF";
    if (file == "QMCV_GPI.$$$") return "MEMO.GPI";
    return file;
}

// The operation that puts a member in place: an exchange of names, or where
// the file system has none (the exchange fails as unsupported) a rename.
std::string replacement_op(const std::vector<TracingFileServices::Op>& ops) {
    const bool renamed = std::any_of(ops.begin(), ops.end(), [](const auto& o) { return o.name == "rename"; });
    return renamed ? "rename" : "exchange";
}

// What the failure of op k (its earlier operations as given) must print;
// empty when it cannot matter and the conversion succeeds.
Bytes report_for(const std::vector<TracingFileServices::Op>& ops, std::size_t k) {
    const auto& op = ops[k];
    const bool image = op.file == "MEMO.GPD";
    const bool journal = op.file == "QMCV_SET.$$$";
    const std::string replace_op = replacement_op(ops);
    const bool after_rename = std::any_of(ops.begin(), ops.begin() + static_cast<long>(k),
                                          [&](const auto& o) { return o.name == replace_op; });
    // The look for a journal left by a stopped run, and for a name taken
    // before this run's journal is written: without an answer the work
    // files may not be made.
    if (op.name == "stat" && journal) return convtest::workfile_failed();
    // The looks for work files an earlier run left, before this run makes
    // any: one not looked at is left.
    const bool made_work = std::any_of(ops.begin(), ops.begin() + static_cast<long>(k),
                                       [](const auto& o) { return o.name == "create_work"; });
    if (op.name == "stat" && !made_work && member_of(op.file) != op.file) return "";
    if (op.name == "stat" && !made_work && op.file == "QMCV_CFG.$$$") return "";
    // The journal is removed once the renames are done; left, it is harmless.
    if (op.name == "remove" && journal && after_rename) return "";
    // After a member's exchange, the remove of the old file swapped out
    // under its work name: left, it is litter, not loss.
    if (op.name == "remove" && after_rename) return "";
    if (op.name == "resolve") {
        // Looking a source up again after its header check: its spelling is
        // exact, so the name it falls back to is the same.
        bool again = std::any_of(ops.begin(), ops.begin() + static_cast<long>(k),
                                 [&](const auto& o) { return o.name == "resolve" && o.file == op.file; });
        if (again) return "";
        // A member is looked for first as its name was typed (in lower
        // case here); the message shows it upper-cased.
        return image ? image_open_failed(op.file) : convtest::open_failed(qmconv::upper_case_name(op.file));
    }
    if (op.name == "open_read" || op.name == "read_attributes")
        return image ? image_open_failed(op.file) : convtest::open_failed(op.file);
    if (op.name == "read" || op.name == "seek_set" || op.name == "seek_cur") {
        if (op.work) return "unexpected";
        return image ? bad_image(op.file) : convtest::bad_content(op.file);
    }
    if (op.name == "lock_dir" || op.name == "create_work") return convtest::workfile_failed();
    if (op.name == "write" || op.name == "sync" || op.name == "stat_open") return convtest::write_failed();
    if (op.name == "close") return op.work ? convtest::write_failed() : "";
    // Owner, mode or attributes that cannot be given, a source that may not
    // be written or is no longer the file read, a failed rename.
    if (op.name == "write_attributes" || op.name == "may_write" || op.name == "stat" || op.name == "exchange" ||
        op.name == "rename")
        return convtest::replace_failed(member_of(op.file));
    // The journal's directory entry must be synced before the first rename;
    // after the renames a failed sync keeps the journal for the next run.
    if (op.name == "sync_dir") return after_rename ? "" : convtest::write_failed();
    if (op.name == "unlock_dir") return "";
    return "unexpected";
}

}  // namespace

TEST(IndexFaultSweep, EveryFailedOperationLeavesOldOrNewBytesAndNoWorkFile) {
    const IndexSet s = sweep_set();
    const auto sweep = set_sweep(s.old_files, "memo.idx", SMALL_BUFFER);
    std::vector<TracingFileServices::Op> ops;
    const auto clean = qmtest::clean_run(
        sweep, [&](plat::FileServices& native) { return std::make_unique<TracingFileServices>(native, ops); });
    ASSERT_EQ(clean.result.out, "");
    ASSERT_EQ(clean.result.status, 0);
    ASSERT_TRUE(clean.dir->files() == s.new_files);
    ASSERT_EQ(ops.size(), clean.operations.size());
    // The renames, in the order of the set.
    const char* const members[] = {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"};
    std::vector<std::size_t> renames;
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (ops[i].name == replacement_op(ops)) renames.push_back(i);
    ASSERT_EQ(renames.size(), 3U);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(ops[renames[j]].file, members[j]);
    // The probes really seek and read in the image data file.
    auto on_image = [&](const char* name) {
        return std::count_if(ops.begin(), ops.end(),
                             [&](const auto& o) { return o.name == name && o.file == "MEMO.GPD"; });
    };
    EXPECT_GE(on_image("seek_set"), 2);
    EXPECT_GE(on_image("read"), 2);

    std::map<std::string, int> failures_by_kind;
    qmtest::fail_each_operation(sweep, static_cast<long>(ops.size()), [&](const qmtest::FailedRun<Outcome>& f) {
        const auto k = static_cast<std::size_t>(f.number) - 1;
        const Outcome& r = f.result;
        const ScratchDir& dir = f.dir;
        const std::string what = "operation " + std::to_string(k + 1) + " (" + ops[k].name + " " + ops[k].file + ")";
        ASSERT_EQ(f.faults.failed_operation(), ops[k].name) << what;

        const Bytes report = report_for(ops, k);
        ASSERT_NE(report, "unexpected") << what;
        if (report.empty()) {
            EXPECT_EQ(r.out, "") << what << ": " << qmtest::from_cp932(r.out);
            EXPECT_EQ(r.status, 0) << what;
            Files now = dir.files();
            // A journal whose delete or final directory sync failed stays,
            // all its renames done; the next run removes it. An old file
            // whose remove failed after its exchange stays under the work
            // name.
            if (ops[k].name == "sync_dir" || (ops[k].name == "remove" && ops[k].file == "QMCV_SET.$$$")) {
                EXPECT_EQ(now.erase("QMCV_SET.$$$"), 1U) << what;
                // Before the renames are known to be durable, the old files
                // the exchanges swapped out stay with the journal.
                if (ops[k].name == "sync_dir" && replacement_op(ops) == "exchange") {
                    for (const char* work : {"QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"}) {
                        auto left = now.find(work);
                        ASSERT_TRUE(left != now.end()) << what << ": " << work;
                        EXPECT_EQ(left->second, s.old_files.at(member_of(work))) << what;
                        now.erase(left);
                    }
                }
            } else if (ops[k].name == "remove") {
                auto left = now.find(ops[k].file);
                ASSERT_TRUE(left != now.end()) << what;
                EXPECT_EQ(left->second, s.old_files.at(member_of(ops[k].file))) << what;
                now.erase(left);
            }
            EXPECT_TRUE(now == s.new_files) << what;
            return;
        }
        ++failures_by_kind[ops[k].name];
        EXPECT_EQ(r.out, report) << what << ": " << qmtest::from_cp932(r.out);
        EXPECT_TRUE(ends_with(r.out, convtest::abort_msg())) << what;
        EXPECT_EQ(r.status, 1) << what;
        // Before the first rename every source is old. When the check or the
        // rename of member j fails, the members before it are already new:
        // the journal and the work files of the others stay, and the next
        // run finishes the set.
        auto renamed = static_cast<std::size_t>(
            std::count_if(renames.begin(), renames.end(), [&](std::size_t i) { return i < k; }));
        // The look at what an exchange swapped out failed: it is swapped
        // back, and that member is not replaced.
        if (ops[k].name == "stat" && k > 0 && ops[k - 1].name == "exchange" && replacement_op(ops) == "exchange")
            --renamed;
        Files expected = s.old_files;
        for (std::size_t j = 0; j < renamed; ++j) expected[members[j]] = s.new_files.at(members[j]);
        if (renamed > 0) {
            const char* const works[] = {"QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"};
            for (std::size_t j = renamed; j < 3; ++j) expected[works[j]] = s.new_files.at(members[j]);
            const Files now = dir.files();
            EXPECT_EQ(now.count("QMCV_SET.$$$"), 1U) << what << ": the journal is gone";
            for (const auto& [name, bytes] : expected) {
                auto it = now.find(name);
                EXPECT_TRUE(it != now.end() && it->second == bytes) << what << ": " << name;
            }
            EXPECT_EQ(now.size(), expected.size() + 1) << what;
            auto again = convtest::run_in(dir, {"memo.idx"});
            EXPECT_EQ(again.status, 0) << what << ": " << qmtest::from_cp932(again.out);
            EXPECT_EQ(again.out, "") << what;
            EXPECT_TRUE(dir.files() == s.new_files) << what << ": the next run did not finish the set";
            return;
        }
        const Files now = dir.files();
        EXPECT_EQ(now.size(), expected.size()) << what << ": a work file was left";
        EXPECT_TRUE(now == expected) << what;
    });
    std::printf("[sweep] index set: %zu operations failed in turn\n", ops.size());
    for (const char* kind : {"resolve", "open_read", "read_attributes", "read", "seek_set", "lock_dir", "create_work",
                             "write", "write_attributes", "sync", "stat_open", "close", "may_write", "stat"})
        EXPECT_GT(failures_by_kind[kind], 0) << kind << " never failed a run";
    EXPECT_GT(failures_by_kind[replacement_op(ops)], 0);
}

TEST(IndexFaultSweep, EveryFailedBufferLeavesTheSetAsItWas) {
    const IndexSet s = sweep_set();
    const long total = qmtest::fail_each_buffer(
        set_sweep(s.old_files, "memo.idx", 0), [](const Outcome& clean) { ASSERT_EQ(clean.status, 0); },
        [&](long j, const Outcome& r, const ScratchDir& dir) {
            EXPECT_EQ(r.out, convtest::no_memory()) << "request " << j;
            EXPECT_EQ(r.status, 1) << "request " << j;
            EXPECT_TRUE(dir.files() == s.old_files) << "request " << j;
        });
    // Per member: header check, source and work streams; the IDX block, the
    // two GPI records and the image data file's stream.
    ASSERT_GE(total, 13);
    std::printf("[sweep] index set: %ld buffers failed in turn\n", total);
}

// A full disk (or quota) at the create of a work file or of the journal is
// a failed write, as at any write; any other failure of a create is the
// work file's. Every create of a CFG conversion and of a set's, in turn.
TEST(FullDisk, AtTheCreateOfAWorkFileOrTheJournalIsAFailedWrite) {
    const IndexSet s = sweep_set();
    const Files cfg = {{"MEMO.CFG", convtest::cfg_v201()}};
    struct Run {
        const char* arg;
        Files files;
    };
    const Run runs[] = {{.arg = "memo.cfg", .files = cfg}, {.arg = "memo.idx", .files = s.old_files}};
    struct Error {
        int error;
        Bytes report;
    };
    const Error errors[] = {
        {.error = ENOSPC, .report = convtest::write_failed()},
#ifdef EDQUOT  // no quotas on Windows
        {.error = EDQUOT, .report = convtest::write_failed()},
#endif
        {.error = EIO, .report = convtest::workfile_failed()},
        {.error = EACCES, .report = convtest::workfile_failed()},
    };
    for (const Run& run : runs) {
        const auto sweep = set_sweep(run.files, run.arg, 0);
        const auto clean = qmtest::clean_run(sweep);
        ASSERT_EQ(clean.result.status, 0);
        const std::vector<long> creates = qmtest::numbers_of(clean.operations, "create_work");
        ASSERT_EQ(creates.size(), run.files.size() == 1 ? 1U : 4U) << run.arg;  // the set's three and its journal
        for (const long k : creates) {
            for (const Error& e : errors) {
                qmtest::fail_operations(sweep, {k}, e.error, [&](const qmtest::FailedRun<Outcome>& f) {
                    const std::string what = std::string(run.arg) + ", operation " + std::to_string(k) + ", errno " +
                                             std::to_string(e.error);
                    EXPECT_EQ(f.result.status, 1) << what;
                    EXPECT_EQ(f.result.out, e.report) << what << ": " << qmtest::from_cp932(f.result.out);
                    EXPECT_TRUE(f.dir.files() == run.files) << what;
                });
            }
        }
    }
}

// The same sweep with the members read ahead and written behind on threads
// of their own, as on a real system, where those calls mix with the others
// in an order that varies: whatever fails, a run that says it succeeded has
// converted the whole set, one that failed said so and left every member
// with its old or its new bytes, and a clean run after it completes what
// it left.
TEST(IndexFaultSweepOnThreads, NoFailureGoesUnreported) {
    const IndexSet s = sweep_set();
    const auto sweep = set_sweep(s.old_files, "memo.idx", SMALL_BUFFER, true);
    const auto clean = qmtest::clean_run(sweep);
    ASSERT_EQ(clean.result.status, 0);
    ASSERT_TRUE(clean.dir->files() == s.new_files);
    const long total = static_cast<long>(clean.operations.size());
    std::map<std::string, int> failed_kinds;
    qmtest::fail_each_operation(sweep, total, [&](const qmtest::FailedRun<Outcome>& f) {
        const Outcome& r = f.result;
        const ScratchDir& dir = f.dir;
        const std::string what = "operation " + std::to_string(f.number) + " (" + f.faults.failed_operation() + ")";
        ++failed_kinds[f.faults.failed_operation()];
        if (r.status == 0) {
            // A journal or an old file whose remove failed may stay; the
            // members are whole.
            for (const auto& [name, bytes] : s.new_files) EXPECT_EQ(dir.files()[name], bytes) << what << ": " << name;
        } else {
            EXPECT_NE(r.out, "") << what;
            for (const auto& [name, bytes] : s.old_files) {
                const Bytes now = dir.files()[name];
                EXPECT_TRUE(now == bytes || now == s.new_files.at(name)) << what << ": " << name;
            }
        }
        bool converted = true;
        for (const auto& [name, bytes] : s.new_files) converted = converted && dir.files()[name] == bytes;
        if (converted) return;
        auto again = convtest::run_in(dir, {"memo.idx"});
        EXPECT_EQ(again.status, 0) << what << ": " << qmtest::from_cp932(again.out);
        EXPECT_TRUE(dir.files() == s.new_files) << what;
    });
    EXPECT_GT(failed_kinds["write"], 0);
    EXPECT_GT(failed_kinds["read"], 0);
    std::printf("[sweep] index set on threads: %ld operations failed in turn\n", total);
}
