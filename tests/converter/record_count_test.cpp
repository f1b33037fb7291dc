// Negative record counts through the real binary. With nothing after the
// member's head a negative count is an empty member; with any byte behind
// it, it is a count that overflowed (or damage), and the whole set is
// refused rather than replaced by empty files.
#include <gtest/gtest.h>

#include "binary_case.h"
#include "index_fixture.h"

using namespace convtest;
using namespace idxtest;

namespace {

// A member of the set: its version 2.01 bytes with a given count word and
// number of records behind it, and the empty version 3.00 member that a
// count with no records behind it becomes.
struct Member {
    const char* name;
    Bytes (*old_bytes)(int count, int records);
    Bytes (*new_bytes)(int count);
};

Bytes gpi_old(int count, int records) { return gpi_v201(count, image_set(records).entries); }

const Member MEMBERS[] = {
    {"MEMO.IDX", idx_v201, [](int count) { return idx_v300(count, 0); }},
    {"MEMO.USF", usf_v201, [](int count) { return usf_v300(count, 0); }},
    {"MEMO.GPI", gpi_old, [](int count) { return gpi_v300(count, {}); }},
};

}  // namespace

TEST(NegativeCounts, EmptyOnlyWithNothingBehind) {
    const IndexSet s = index_set(2);
    std::vector<BinaryCase> cases;
    for (const Member& m : MEMBERS) {
        // The count words 0xFFFF, 0x8000, 0x8001 and 0xFFFE.
        for (int count : {-1, -32768, -32767, -2}) {
            const std::string word = qmtest::hex(count_word(count));
            // Nothing after the head: an empty member, the set converted.
            Files empty = s.old_files;
            empty[m.name] = m.old_bytes(count, 0);
            Files converted = s.new_files;
            converted[m.name] = m.new_bytes(count);
            cases.push_back(
                {std::string(m.name) + " count " + word + ", nothing behind", empty, "memo.idx", "", 0, converted});
            // Records behind it, or a single byte: refused, nothing replaced.
            for (int records : {1, 2}) {
                Files hiding = s.old_files;
                hiding[m.name] = m.old_bytes(count, records);
                cases.push_back(
                    {std::string(m.name) + " count " + word + ", " + std::to_string(records) + " records behind",
                     hiding, "memo.idx", bad_content(m.name), 1, hiding});
            }
            Files one_byte = s.old_files;
            one_byte[m.name] = m.old_bytes(count, 0) + Bytes(1, '\0');
            cases.push_back({std::string(m.name) + " count " + word + ", one byte behind", one_byte, "memo.idx",
                             bad_content(m.name), 1, one_byte});
        }
    }
    for (const BinaryCase& c : cases) expect_binary_case(c);
}

// All three members negative and empty, the image data file missing: the
// set converts, as a set of zero counts would.
TEST(NegativeCounts, AllMembersEmptyWithoutImageData) {
    const BinaryCase c = {
        "every count negative, no GPD",
        {{"MEMO.IDX", idx_v201(-1, 0)}, {"MEMO.USF", usf_v201(-32768, 0)}, {"MEMO.GPI", gpi_v201(-1, {})}},
        "memo.idx",
        "",
        0,
        {{"MEMO.IDX", idx_v300(-1, 0)}, {"MEMO.USF", usf_v300(-32768, 0)}, {"MEMO.GPI", gpi_v300(-1, {})}}};
    expect_binary_case(c);
}
