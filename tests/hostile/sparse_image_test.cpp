// An image data file of 2^62 bytes that holds nothing but an image header
// at offset 0, the rest a hole: the set converts, or is refused, exactly
// as it is with a 1 MiB file of the same header and zeros, and the run
// passes over the hole rather than reading it (a run still going after a
// minute counts as hung).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "hostile_fixture.h"

using namespace hostile;

namespace {

constexpr off_t SPARSE_SIZE = off_t{1} << 62;
constexpr off_t REFERENCE_SIZE = off_t{1} << 20;
const idxtest::Geometry FULL_SCREEN = {0, 0, 639, 399};
const Bytes HEADER = idxtest::image(FULL_SCREEN);

// A set whose image records point at `offsets` of its image data file.
std::map<std::string, Bytes> set_pointing_at(const std::vector<std::uint32_t>& offsets, bool converted) {
    const int n = static_cast<int>(offsets.size());
    std::vector<idxtest::GpiEntry> entries = idxtest::image_set(n).entries;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        entries[i].image_offset = offsets[i];
        entries[i].geometry = FULL_SCREEN;
        entries[i].mode = 0;
    }
    if (converted)
        return {{"MEMO.IDX", idxtest::idx_v300(n, n)},
                {"MEMO.USF", idxtest::usf_v300(n, n)},
                {"MEMO.GPI", idxtest::gpi_v300(n, entries)}};
    return {{"MEMO.IDX", idxtest::idx_v201(n, n)},
            {"MEMO.USF", idxtest::usf_v201(n, n)},
            {"MEMO.GPI", idxtest::gpi_v201(n, entries)}};
}

// The header at 0, then a hole up to `size`; false where the file system
// cannot hold a file that long.
bool write_image(const ScratchDir& dir, off_t size) {
    dir.write("MEMO.GPD", HEADER);
    return ::truncate((dir / "MEMO.GPD").c_str(), size) == 0;
}

// Every regular file but the image data file, which is too long to read.
std::map<std::string, Bytes> files_but_the_image(const ScratchDir& dir) {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name != "MEMO.GPD") out[name] = dir.read(name);
    }
    return out;
}

Bytes head_of(const std::string& path, std::size_t n) {
    Bytes b(n, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const ssize_t got = ::read(fd, b.data(), n);
    ::close(fd);
    b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return b;
}

struct Pointing {
    const char* what;
    std::vector<std::uint32_t> offsets;
    int status;  // of the run on the reference file
    Bytes out;
};

}  // namespace

TEST(SparseImage, AHugeHoleIsPassedOverAndChangesNothing) {
    const Pointing cases[] = {
        {"every record at the header at 0", {0, 0, 0}, 0, ""},
        {"a record pointing into the zeros after the header", {0, 4096, 0}, 1, idxtest::bad_image("MEMO.GPD")},
        {"a record pointing past the first MiB", {0, 0xC0000000U, 0}, 1, idxtest::bad_image("MEMO.GPD")},
    };
    RunOptions options;
    options.deadline = std::chrono::seconds(60);
    for (const Pointing& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = set_pointing_at(c.offsets, false);
        ScratchDir reference;
        idxtest::write_files(reference, before);
        ASSERT_TRUE(write_image(reference, REFERENCE_SIZE));
        const Ran expected = ToolRun(QMCONV_PATH, {"memo.idx"}, reference.path(), options).wait();
        ASSERT_EQ(expected.status, c.status);
        ASSERT_EQ(expected.out, c.out) << qmtest::from_cp932(expected.out);
        ASSERT_TRUE(files_but_the_image(reference) == (c.status == 0 ? set_pointing_at(c.offsets, true) : before));

        ScratchDir sparse;
        // Where the file system here stops short of 2^62 bytes (ext4 at
        // 16 TiB), a memory file system holds it.
        std::unique_ptr<Mount> memory;
        if (!write_image(sparse, SPARSE_SIZE)) {
            if (is_root()) memory = std::make_unique<Mount>("-t tmpfs -o size=16m tmpfs", sparse.path());
            if (!memory || !memory->mounted() || !write_image(sparse, SPARSE_SIZE))
                GTEST_SKIP() << "no file system here holds a sparse file of 2^62 bytes";
        }
        idxtest::write_files(sparse, before);
        const Ran r = ToolRun(QMCONV_PATH, {"memo.idx"}, sparse.path(), options).wait();
        EXPECT_FALSE(r.hung) << "still running after a minute";
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(r.out, expected.out) << qmtest::from_cp932(r.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_TRUE(files_but_the_image(sparse) == files_but_the_image(reference));
        struct stat st {};
        ASSERT_EQ(::stat((sparse / "MEMO.GPD").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, SPARSE_SIZE);
        EXPECT_EQ(head_of(sparse / "MEMO.GPD", HEADER.size()), HEADER);
    }
}
