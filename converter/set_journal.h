// The journal of an index set's commit. The three renames of a set cannot
// be one atomic step, so before the first of them the list of renames is
// written, synced, to "QMCV_SET.$$$" beside the work files, and removed
// after the last. A run stopped in between leaves the journal; the next run
// in that directory finishes its renames before it makes a work file of its
// own (recovery.h), so the set ends up whole.
//
// The journal proves itself by content before it is carried out: it
// records, for each member, the digest of the work file as written and of
// the source as read (digest.h), beside their identities, and it is read
// only when it is a regular file of ours with one link that names the
// three members of one set. Which file a name holds is decided by its
// bytes, never by inode numbers or times, which a remount of a FAT volume
// renumbers and coarsens. A journal of another user is never read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "platform/digest.h"
#include "platform/work_file.h"

namespace qmconv {

// One pending rename: work file, then the name it replaces, with their
// identities when the journal was written.
struct JournalEntry {
    JournalEntry() = default;
    JournalEntry(std::string work_name, std::string target_name, const plat::FileInfo& work_id,
                 const plat::FileInfo& source_id)
        : work(std::move(work_name)),
          target(std::move(target_name)),
          work_identity(work_id),
          source_identity(source_id) {}
    // An entry of the current form: with the digests.
    JournalEntry(std::string work_name, std::string target_name, const plat::FileInfo& work_id,
                 const plat::FileInfo& source_id, const plat::ContentDigest& work_bytes,
                 const plat::ContentDigest& source_bytes)
        : work(std::move(work_name)),
          target(std::move(target_name)),
          work_identity(work_id),
          source_identity(source_id),
          digests(true),
          work_digest(work_bytes),
          source_digest(source_bytes) {}

    std::string work;
    std::string target;
    plat::FileInfo work_identity;    // ino, size, birth_ns
    plat::FileInfo source_identity;  // ino, size, mtime_ns, birth_ns
    // Of the work file as written and of the source as read; a journal of
    // an earlier form has none (`digests` false) and proves nothing by content.
    bool digests = false;
    plat::ContentDigest work_digest;
    plat::ContentDigest source_digest;

    bool operator==(const JournalEntry& o) const {
        return work == o.work && target == o.target && digests == o.digests && work_digest == o.work_digest &&
               source_digest == o.source_digest && work_identity.ino == o.work_identity.ino &&
               work_identity.size == o.work_identity.size && work_identity.birth_ns == o.work_identity.birth_ns &&
               source_identity.ino == o.source_identity.ino && source_identity.size == o.source_identity.size &&
               source_identity.mtime_ns == o.source_identity.mtime_ns &&
               source_identity.birth_ns == o.source_identity.birth_ns;
    }
};

// The journal's bytes, and their reading; false for anything but a
// complete, well-formed journal (a torn one was never the start of a commit).
// The journal is written in the current form, with both digests of each
// entry (those of an entry without them written as zero). The two earlier
// forms are read too, their entries without digests: the one before held
// identities without device numbers, the first device numbers too, which
// are left out.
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
// was left alone) is create_failed; a full disk at the create, write_failed. On failure nothing is left behind but
// what a failed delete leaves.
JournalWrite write_set_journal(ConvContext& ctx, const std::vector<JournalEntry>& entries,
                               plat::FinishedWorkFile& journal);

}  // namespace qmconv
