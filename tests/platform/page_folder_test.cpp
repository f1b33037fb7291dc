// The page's folder keeps its files as Blobs of the page's worker; here the
// test keeps them, as strings. Each script of writes, seeks and reads runs
// on the folder and on the in-memory double, which the tools' own tests
// stand on: the bytes read and the files left must agree. What a file
// writes goes out of the module's memory as it grows, and every Blob is
// given back once nothing has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "platform/memory/page_folder.h"
#include "platform/testing/memory_file_services.h"

namespace {

// The worker's Blobs, as the test keeps them.
std::map<int, std::string>& blobs() {
    // Built on first use and shared by all tests in the program, so a Blob left behind by one test
    // would show up in the next.
    static std::map<int, std::string> all;
    return all;
}
// Numbers start at 1 because 0 stands for no Blob, and none is used twice, so a drop of an old
// number can't hit a newer Blob.
int next_blob = 1;
// While set, page_blob_splice makes nothing and returns 0. It outlives a test, so whoever sets it
// must clear it.
bool splice_fails = false;

int keep(std::string bytes) {
    blobs()[next_blob] = std::move(bytes);
    return next_blob++;
}

}  // namespace

// Gives -1 for an unknown number, 0 at or past the end, else the bytes copied, cut at the end: 4
// bytes asked at offset 8 of a 10-byte Blob give 2.
extern "C" long page_blob_read(int blob, double offset, void* buf, std::size_t n) {
    const auto it = blobs().find(blob);
    if (it == blobs().end()) return -1;
    const auto at = static_cast<std::size_t>(offset);
    // The end is tested first, since the unsigned subtraction would wrap for an offset beyond it.
    const std::size_t got = at >= it->second.size() ? 0 : std::min(n, it->second.size() - at);
    if (got > 0) std::memcpy(buf, it->second.data() + at, got);
    return static_cast<long>(got);
}

// Works on a copy and stores it under a new number; the old Blob stays until page_blob_drop is
// called for it. Blob 0 means starting from nothing.
extern "C" int page_blob_splice(int blob, double size, double at, const void* bytes, std::size_t n) {
    if (splice_fails) return 0;
    std::string made = blob == 0 ? std::string() : blobs().at(blob);
    // The caller's idea of the old size must match what is kept.
    EXPECT_EQ(made.size(), static_cast<std::size_t>(size));
    const auto from = static_cast<std::size_t>(at);
    // Growing fills any gap with zeros: 2 bytes at 8 on a 5-byte Blob give 10 bytes, with zeros at
    // 5 to 7. A write inside the Blob leaves the bytes after it alone.
    if (made.size() < from + n) made.resize(from + n);
    if (n > 0) std::memcpy(made.data() + from, bytes, n);
    return keep(std::move(made));
}

// Erasing an unknown number removes nothing, so a Blob dropped twice fails here.
extern "C" void page_blob_drop(int blob) { EXPECT_EQ(blobs().erase(blob), 1U) << "blob " << blob; }

namespace {

constexpr std::size_t PIECE = plat::PageFolder::PIECE;

// Repeats 23 characters from the first one, 'A' to 'W' for instance, so bytes shifted by anything
// but a multiple of 23 show as a difference.
std::string pattern(std::size_t n, char first) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + static_cast<char>(i % 23));
    return s;
}

long put(plat::FileServices& fs, int h, const std::string& bytes) { return fs.write(h, bytes.data(), bytes.size()); }

std::string read_all(plat::FileServices& fs, const std::string& name, std::size_t step = 65536) {
    plat::FileInfo info;
    const int h = fs.open_read(name, info);
    if (h < 0) return "<none>";
    std::string all;
    std::string buf(step, '\0');
    for (long got; (got = fs.read(h, buf.data(), step)) > 0;) all.append(buf.data(), static_cast<std::size_t>(got));
    fs.close(h);
    return all + "|size=" + std::to_string(info.size);
}

struct Script {
    const char* name;
    std::function<std::string(plat::FileServices&)> run;  // what it saw
};

const std::string SOURCE = pattern(3 * PIECE + 777, 'a');

const Script SCRIPTS[] = {
    {"a file written in order, in the stream's pieces, past several Blob pieces",
     [](plat::FileServices& fs) {
         const int h = fs.create_work("out.tmp");
         const std::string bytes = pattern(3 * PIECE + 12345, 'A');
         for (std::size_t at = 0; at < bytes.size(); at += 65536) put(fs, h, bytes.substr(at, 65536));
         std::string seen = std::to_string(fs.sync(h)) + std::to_string(fs.close(h));
         return seen + read_all(fs, "out.tmp");
     }},
    {"a header written again after the rest, and a write past the end",
     [](plat::FileServices& fs) {
         const int h = fs.create_work("out.tmp");
         put(fs, h, pattern(PIECE + 100, 'A'));
         // Only bytes 10 to 15 change; the rest of the first write has to survive.
         fs.seek_set(h, 10);
         put(fs, h, "HEADER");
         fs.seek_set(h, PIECE + 5000);  // zeros between the end and here
         put(fs, h, "TAIL");
         // Of these 8 bytes, 3 fall before the piece boundary and 5 after it.
         fs.seek_set(h, PIECE - 3);  // across a piece already stored
         put(fs, h, "straddle");
         fs.close(h);
         return read_all(fs, "out.tmp", 4096);
     }},
    {"the file read through a second handle while it is written",
     [](plat::FileServices& fs) {
         const int w = fs.create_work("out.tmp");
         put(fs, w, "first part;");
         // Opens, reads and closes its own handle while the writing one stays open.
         const std::string first = read_all(fs, "out.tmp");
         put(fs, w, "second part");
         plat::FileInfo info;
         fs.stat_open(w, info);
         fs.close(w);
         return first + "/" + std::to_string(info.size) + "/" + read_all(fs, "out.tmp");
     }},
    {"a source read in odd steps, seeks back and past its end",
     [](plat::FileServices& fs) {
         std::string seen = read_all(fs, "src.bin", 100000);
         plat::FileInfo info;
         const int h = fs.open_read("src.bin", info);
         std::string buf(70000, '\0');
         // A read of 10 from here takes 5 bytes on each side of a piece boundary and ends at 2 *
         // PIECE + 5, so the step back below lands at PIECE + 5.
         fs.seek_set(h, 2 * PIECE - 5);
         // Appended piece by piece: mingw's g++ 12 takes "|" + a temporary
         // for an overlapping copy (-Wrestrict).
         seen += '|';
         seen += std::to_string(fs.read(h, buf.data(), 10));
         seen += buf.substr(0, 10);
         fs.seek_cur(h, -(static_cast<std::int64_t>(PIECE)));
         seen += '|';
         seen += std::to_string(fs.read(h, buf.data(), buf.size()));
         seen += buf.substr(0, 64);
         fs.seek_set(h, SOURCE.size() + 3);
         seen += '|';
         seen += std::to_string(fs.read(h, buf.data(), 4));
         seen += '|';
         seen += std::to_string(fs.write(h, "x", 1));
         fs.close(h);
         return seen;
     }},
    {"replacing by rename, exchange and a second name, then removing",
     [](plat::FileServices& fs) {
         const int h = fs.create_work("src.tmp");
         put(fs, h, "converted");
         fs.close(h);
         plat::FileInfo info;
         std::string seen = std::to_string(fs.hard_link("src.bin", "src.bak"));
         fs.stat("src.bin", info);
         seen += std::to_string(info.nlink);
         seen += std::to_string(fs.exchange("src.tmp", "src.bin")) + read_all(fs, "src.bin");
         seen += std::to_string(fs.rename("src.tmp", "src.old"));
         seen += std::to_string(fs.remove("src.old")) + std::to_string(fs.remove("src.old"));
         // The name src.tmp was renamed away, while src.bak should still lead to the old source.
         // Its text is cut to 40 characters to keep a mismatch readable.
         seen += read_all(fs, "src.tmp") + read_all(fs, "src.bak").substr(0, 40);
         std::string found;
         seen += std::to_string(static_cast<int>(fs.resolve("", "SRC.BIN", found))) + found;
         return seen;
     }},
};

// GoogleTest finds this by argument type and prints the script's name instead of the object's raw
// bytes.
void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

class PageFolderScripts : public ::testing::TestWithParam<Script> {};

TEST_P(PageFolderScripts, AgreeWithTheMemoryFilesAndGiveEveryBlobBack) {
    std::string on_page;
    std::map<std::string, std::string> left_on_page;
    {
        plat::PageFolder folder;
        // The folder takes the Blob over: the test never drops it, yet expects none left after the
        // folder is destroyed.
        ASSERT_TRUE(folder.add("src.bin", keep(SOURCE), SOURCE.size()));
        on_page = GetParam().run(folder);
        // These are the names the scripts use. A script that leaves a file under another name
        // needs it added here, or the counts below differ.
        for (const char* name : {"src.bin", "src.bak", "src.old", "src.tmp", "out.tmp"}) {
            std::uint64_t size = 0;
            const int blob = folder.blob_of(name, size);
            if (blob == 0) continue;
            // Copied now, because the Blobs should be gone once the folder's scope ends.
            left_on_page[name] = blobs().at(blob);
            EXPECT_EQ(size, blobs().at(blob).size()) << name;
        }
    }
    EXPECT_TRUE(blobs().empty()) << blobs().size() << " Blobs kept once the folder is gone";

    plat::MemoryFileServices memory;
    memory.set_effective_user(1000);
    memory.put("src.bin", SOURCE);
    EXPECT_EQ(on_page, GetParam().run(memory));
    std::map<std::string, std::string> left_in_memory = memory.files();
    // Counted before the loop, whose operator[] adds an empty entry for a missing name.
    EXPECT_EQ(left_on_page.size(), left_in_memory.size());
    // Compared inside EXPECT_TRUE so that a failure prints the file's name, not its whole
    // contents.
    for (const auto& [name, bytes] : left_in_memory) EXPECT_TRUE(left_on_page[name] == bytes) << name;
}

std::string script_name(const ::testing::TestParamInfo<Script>& script) {
    // The index is used because GoogleTest doesn't allow the spaces and commas of the scripts' own
    // names in a test name.
    return "script" + std::to_string(script.index);
}

INSTANTIATE_TEST_SUITE_P(Scripts, PageFolderScripts, ::testing::ValuesIn(SCRIPTS), script_name);

// What a file written in order holds in the module's memory: less than a
// piece; the rest is already the worker's. A Blob that cannot be made is
// a full disk to the tool, and the bytes stay the file's.
TEST(PageFolder, WrittenBytesLeaveTheModuleAndAFailedBlobIsAFullDisk) {
    plat::PageFolder folder;
    const int h = folder.create_work("out.tmp");
    const std::string bytes = pattern(5 * PIECE / 2, 'A');
    for (std::size_t at = 0; at < bytes.size(); at += 65536) ASSERT_EQ(put(folder, h, bytes.substr(at, 65536)), 65536);
    std::size_t largest = 0;
    // The file is the only one here, so the largest Blob is its stored part. With two and a half
    // pieces written, more than one and a half must be in it.
    for (const auto& [id, blob] : blobs()) largest = std::max(largest, blob.size());
    EXPECT_GT(largest + PIECE, bytes.size());

    splice_fails = true;
    EXPECT_FALSE(folder.sync(h));
    EXPECT_EQ(folder.last_error(), ENOSPC);
    // Cleared before the close, which then has to store what the failed sync could not.
    splice_fails = false;
    EXPECT_TRUE(folder.close(h));
    std::uint64_t size = 0;
    const int blob = folder.blob_of("out.tmp", size);
    // Stops here on 0, for which at() would throw.
    ASSERT_NE(blob, 0);
    EXPECT_TRUE(blobs().at(blob) == bytes);
}

}  // namespace
