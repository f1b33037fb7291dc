// The journal of an index set's commit. The three renames of a set cannot
// be one atomic step, so before the first of them the list of renames is
// written, synced, to "QMCV_SET.$$$" beside the work files, and removed
// after the last. A run stopped in between leaves the journal; the next run
// in that directory finishes its renames before it makes a work file of its
// own (recovery.h), so the set ends up whole.
//
// The journal proves itself before it is carried out: it records, for each
// member, the work file's identity and the source's identity as read, and
// it is replayed only when it is a regular file of ours with one link,
// names the three members of one set, and every file still has the
// recorded identity. A journal of another user is never read; one of ours
// that does not prove itself is stale and removed with its work files.
#pragma once

#include <string>
#include <vector>

#include "context.h"
#include "platform/work_file.h"

namespace qmconv {

// One pending rename: work file, then the name it replaces, with their
// identities when the journal was written.
struct JournalEntry {
    std::string work;
    std::string target;
    plat::FileInfo work_identity;    // ino, size, birth_ns
    plat::FileInfo source_identity;  // ino, size, mtime_ns, birth_ns

    bool operator==(const JournalEntry& o) const {
        return work == o.work && target == o.target && work_identity.ino == o.work_identity.ino &&
               work_identity.size == o.work_identity.size && work_identity.birth_ns == o.work_identity.birth_ns &&
               source_identity.ino == o.source_identity.ino && source_identity.size == o.source_identity.size &&
               source_identity.mtime_ns == o.source_identity.mtime_ns &&
               source_identity.birth_ns == o.source_identity.birth_ns;
    }
};

// The journal's bytes, and their reading; false for anything but a
// complete, well-formed journal (a torn one was never the start of a commit).
// The identities are those that outlast a remount (no device number); a
// journal of the earlier form, which also held device numbers, is read
// with them left out.
std::string encode_set_journal(const std::vector<JournalEntry>& entries);
bool decode_set_journal(const std::string& bytes, std::vector<JournalEntry>& entries);

// True when the entries are the three members of one set: QMCV_IDX.$$$,
// QMCV_USF.$$$ and QMCV_GPI.$$$ in this order, onto names of this
// directory with one base name and the extensions IDX, USF, GPI (both in
// any case).
bool is_one_set(const std::vector<JournalEntry>& entries);

// (clang-format takes the attribute for the start of a braced list)
// clang-format off
enum class [[nodiscard]] JournalWrite { ok, no_memory, create_failed, write_failed };
// clang-format on

// Writes and syncs the journal, and syncs the directory; `journal` then
// owns it. A name "QMCV_SET.$$$" that is already taken (by a journal that
// was left alone) is create_failed. On failure nothing is left behind but
// what a failed delete leaves.
JournalWrite write_set_journal(ConvContext& ctx, const std::vector<JournalEntry>& entries, plat::PendingFile& journal);

}  // namespace qmconv
