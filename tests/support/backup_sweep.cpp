#include "backup_sweep.h"

#include <gtest/gtest.h>

#include "power_loss.h"

namespace qmtest {

namespace {

using Files = std::map<std::string, Bytes>;

std::string backup_of(const std::string& name) { return name + "~"; }

// The files a clean run leaves: each member new, its backup old.
Files clean_result(const BackupSubject& s, bool links) {
    plat::MemoryFileServices mem;
    mem.set_links_supported(links);
    for (const auto& [name, bytes] : s.before) mem.put(name, bytes);
    EXPECT_EQ(s.run(mem), 0) << s.what;
    Files after = mem.files();
    for (const std::string& m : s.members) {
        EXPECT_TRUE(after.count(backup_of(m)) && after.at(backup_of(m)) == s.before.at(m)) << s.what << ": " << m;
        EXPECT_FALSE(after.at(m) == s.before.at(m)) << s.what << ": " << m << " not converted";
    }
    EXPECT_EQ(after.size(), s.before.size() + s.members.size()) << s.what;
    return after;
}

// What a run left. `stopped`: it did not end (killed, or the power lost),
// so a backup made for a member not yet replaced may stay: a link of it,
// or where there are no links a whole copy, never part of one.
void check_left(const Files& left, const BackupSubject& s, const Files& after, bool stopped, const std::string& what) {
    const bool journal_left = !s.journal.empty() && left.count(s.journal);
    for (const std::string& m : s.members) {
        ASSERT_TRUE(left.count(m)) << what << ": " << m << " is gone";
        const bool is_new = left.at(m) == after.at(m);
        ASSERT_TRUE(is_new || left.at(m) == s.before.at(m)) << what << ": " << m << " is neither old nor new";
        const auto backup = left.find(backup_of(m));
        if (is_new || journal_left) {
            ASSERT_TRUE(backup != left.end())
                << what << ": " << m << (is_new ? " replaced" : " journaled") << " without its backup";
            EXPECT_TRUE(backup->second == s.before.at(m)) << what << ": the backup of " << m;
        } else if (!stopped) {
            EXPECT_TRUE(backup == left.end()) << what << ": a failed run left a backup of " << m;
        } else if (backup != left.end()) {
            EXPECT_TRUE(backup->second == s.before.at(m)) << what << ": the backup of " << m;
        }
    }
}

// The run again on what was left: it completes, with the backups. A
// backup a stopped run left beside a member not yet replaced, a link or a
// whole copy, is taken as the rerun's own.
void check_rerun(plat::MemoryFileServices& machine, const BackupSubject& s, const Files& after, const std::string& what,
                 BackupSweepTally& tally) {
    const Files left = machine.files();
    for (const std::string& m : s.members) {
        if (left.at(m) == s.before.at(m) && left.count(backup_of(m))) ++tally.backups_left_by_a_stop;
    }
    s.run(machine);
    EXPECT_TRUE(machine.files() == after) << what << ": the rerun did not complete";
}

}  // namespace

BackupSweepTally backup_sweeps(const BackupSubject& s, bool links) {
    BackupSweepTally tally;
    const Files after = clean_result(s, links);
    plat::MemoryFileServices start;
    start.set_links_supported(links);
    for (const auto& [name, bytes] : s.before) start.put(name, bytes);
    auto run = [&](plat::FileServices& fs) { s.run(fs); };
    const long total = operations_of(start, run);
    const std::string mode = links ? " (links)" : " (copies)";
    for (long k = 1; k <= total; ++k) {
        // The operation fails and the run goes on to its end.
        auto failed = start.copy();
        {
            plat::FaultFileServices fs(*failed);
            fs.fail_at(k);
            s.run(fs);
        }
        ++tally.failures;
        const std::string what = s.what + mode + ", operation " + std::to_string(k) + " failed";
        const Files left = failed->files();
        check_left(left, s, after, false, what);
        for (const std::string& m : s.members) tally.replaced_with_backup += left.at(m) == after.at(m);
        check_rerun(*failed, s, after, what, tally);

        // The machine stops before the operation.
        auto stopped = stopped_at(start, k, run);
        for_each_power_loss(*stopped, [&](plat::MemoryFileServices& machine, const std::string& how) {
            ++tally.power_losses;
            const std::string lost = s.what + mode + ", stopped before operation " + std::to_string(k) + ", " + how;
            check_left(machine.files(), s, after, true, lost);
            check_rerun(machine, s, after, lost, tally);
        });
    }
    return tally;
}

}  // namespace qmtest
