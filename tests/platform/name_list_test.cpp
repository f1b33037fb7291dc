// The list --files0-from reads: NUL-ended names, read one at a time through
// a buffer smaller than a name, with the entries that name nothing told
// apart; and the progress line drawn while a list runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/name_list.h"
#include "platform/progress_line.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/memory_file_services.h"

namespace {

// What next() gave, entry by entry: "name:X", "empty", "too_long", and the
// end ("end" or "read_failed").
std::vector<std::string> entries_of(plat::FileServices& fs, const std::string& path, std::size_t buffer) {
    plat::NameList list;
    int error = 0;
    EXPECT_TRUE(plat::open_name_list(list, fs, nullptr, -1, path, error, buffer));
    std::vector<std::string> got;
    std::string name;
    for (;;) {
        const plat::ListEntry e = list.next(name);
        switch (e) {
        case plat::ListEntry::name:
            got.push_back("name:" + name + "@" + std::to_string(list.entry()));
            continue;
        case plat::ListEntry::empty:
            got.push_back("empty@" + std::to_string(list.entry()));
            continue;
        case plat::ListEntry::too_long:
            got.push_back("too_long@" + std::to_string(list.entry()));
            continue;
        case plat::ListEntry::end:
            got.push_back("end");
            break;
        case plat::ListEntry::read_failed:
            got.push_back("read_failed");
            break;
        }
        return got;
    }
}

}  // namespace

TEST(NameList, GivesEachNameAndTellsEmptyAndOverlongEntries) {
    const std::string longest(plat::MAX_LISTED_NAME, 'x');
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"empty list", "", {"end"}},
        {"two names", std::string("a.txt\0d/b c.txt\0", 16), {"name:a.txt@1", "name:d/b c.txt@2", "end"}},
        {"last without its NUL", std::string("a\0b", 3), {"name:a@1", "name:b@2", "end"}},
        {"newline inside a name", std::string("new\nline\0", 9), {"name:new\nline@1", "end"}},
        {"NUL alone", std::string("\0", 1), {"empty@1", "end"}},
        {"two NULs between names", std::string("a\0\0b\0", 5), {"name:a@1", "empty@2", "name:b@3", "end"}},
        {"the longest name", longest + std::string("\0", 1), {"name:" + longest + "@1", "end"}},
        {"one byte longer, then a name", longest + "y" + std::string("\0c\0", 3), {"too_long@1", "name:c@2", "end"}},
        {"too long at the very end", longest + "yz", {"too_long@1", "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryFileServices mem;
        mem.put("list", c.list);
        // Buffers far smaller than a name, and one larger than the list.
        for (const std::size_t buffer : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{1} << 20}) {
            EXPECT_EQ(entries_of(mem, "list", buffer), c.entries) << "buffer " << buffer;
        }
    }
}

// A list that cannot be read to its end says so, after the names it gave.
TEST(NameList, AReadFailureEndsTheList) {
    plat::MemoryFileServices mem;
    mem.put("list", std::string("a\0b\0c\0", 6));
    plat::FaultFileServices faults(mem);
    faults.fail_at(3);  // the open, one read of "a\0", then the read that fails
    EXPECT_EQ(entries_of(faults, "list", 2), (std::vector<std::string>{"name:a@1", "read_failed"}));
}

TEST(NameList, WhatCannotBeOpenedIsNoList) {
    plat::MemoryFileServices mem;
    mem.add_dir("d");
    for (const char* path : {"nosuch", "d", "-"}) {
        SCOPED_TRACE(path);
        plat::NameList list;
        int error = 0;
        EXPECT_FALSE(plat::open_name_list(list, mem, nullptr, -1, path, error));
        EXPECT_NE(error, 0);
    }
}

// Drawn only where asked, redrawn over a longer line with spaces, wiped
// with spaces back to the line's start, and never twice within a quarter
// of a second.
TEST(ProgressLine, DrawsRedrawsAndWipes) {
    plat::StringConsole hidden;
    {
        plat::ProgressLine line(hidden, "qmwide", false);
        line.update(1, 0);
        line.wipe();
    }
    EXPECT_EQ(hidden.text, "");

    plat::StringConsole con;
    plat::ProgressLine line(con, "qmwide", true);
    line.update(1, 0);
    const std::string first = "\rqmwide: 1 file of the list done, 0 failed";
    EXPECT_EQ(con.text, first);
    line.update(2, 0);  // too soon after the first
    EXPECT_EQ(con.text, first);
    line.wipe();
    EXPECT_EQ(con.text, first + "\r" + std::string(first.size() - 1, ' ') + "\r");
    line.wipe();  // nothing drawn: nothing to wipe
    EXPECT_EQ(con.text, first + "\r" + std::string(first.size() - 1, ' ') + "\r");
}
