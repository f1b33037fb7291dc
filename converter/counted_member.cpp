/*
 * Copies a counted head and then its records through one Step, the two kinds of member differing
 * only in work name and sizes. The caller supplies the head's buffer: the IDX block is allocated,
 * the USF head lies on the stack.
 */
#include "counted_member.h"

#include <cstdint>

#include "index_layout.h"
#include "names.h"

namespace qmconv {

namespace {

struct CountedMember {
    const char* work_name;
    std::size_t head_size;
    std::size_t record_size;
};

constexpr CountedMember IDX_MEMBER{WORK_IDX, IDX_BLOCK_SIZE, IDX_RECORD_SIZE};
constexpr CountedMember USF_MEMBER{WORK_USF, USF_HEAD_SIZE, USF_RECORD_SIZE};

// `head` has room for the member's head.
Outcome convert_counted_member(ConvContext& ctx, const std::string& name, const CountedMember& member,
                               std::uint8_t* head, CommitMember* done) {
    Step step(ctx, name, member.work_name);
    // Set before begin(); digests are wanted only when a commit will follow, since the set's
    // journal records them.
    step.digests = done != nullptr;
    if (Outcome failed = step.begin()) return failed;
    std::int16_t count = 0;
    if (Outcome failed = step.copy_counted_head(head, member.head_size, count)) return failed;
    // The count is signed: zero or less leaves a head alone, and a negative one must not reach the
    // cast, where -1 would become a huge length.
    if (count > 0) {
        if (Outcome failed = step.copy(static_cast<std::uint64_t>(count) * member.record_size)) return failed;
    }
    if (Outcome failed = step.end(done != nullptr)) return failed;
    if (done != nullptr) *done = step.commit_member();
    return Outcome::success();
}

}  // namespace

Outcome convert_idx(ConvContext& ctx, const std::string& idx_name, CommitMember* done) {
    // The block is obtained before the index file is opened.
    plat::Buffer block;
    if (!block.obtain(IDX_BLOCK_SIZE)) return Failure(MSG_NO_MEMORY);
    return convert_counted_member(ctx, idx_name, IDX_MEMBER, block.data(), done);
}

Outcome convert_usf(ConvContext& ctx, const std::string& usf_name, CommitMember* done) {
    std::uint8_t count_word[USF_HEAD_SIZE];
    return convert_counted_member(ctx, usf_name, USF_MEMBER, count_word, done);
}

}  // namespace qmconv
