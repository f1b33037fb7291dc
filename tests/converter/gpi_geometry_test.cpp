// The image mode of a geometry, the probe of an image's header, and the
// rebuilding of one image index record.
#include <gtest/gtest.h>

#include "converter/gpi.h"
#include "index_fixture.h"
#include "system_file_services.h"

using namespace idxtest;
using namespace qmconv;
using qmtest::ScratchDir;

TEST(ClassifyImageGeometry, Boundaries) {
    struct Case {
        std::int16_t left, top, right, bottom;
        int mode;
    };
    const Case cases[] = {
        // Full width: the bottom alone decides.
        {0, 0, 639, 399, 0},
        {0, 0, 639, 400, 3},
        {0, 0, 639, 799, 3},
        {0, 0, 639, 800, IMAGE_MODE_REFUSED},
        {0, 0, 639, -1, 0},
        {0, 0, 639, -32768, 0},
        {0, 0, 639, 32767, IMAGE_MODE_REFUSED},
        // A top other than 0 leads to the second test, which passes here.
        {0, 5, 639, 399, 1},
        {0, 5, 639, 400, 2},
        {0, 5, 639, 800, IMAGE_MODE_REFUSED},
        // 8-dot boundaries.
        {8, 0, 15, 0, 1},
        {0, 0, 631, 799, 2},
        {0, 0, 7, 400, 2},
        {0, 0, 7, 399, 1},
        {4, 0, 639, 100, IMAGE_MODE_REFUSED},  // left not a multiple of 8
        {0, 0, 638, 100, IMAGE_MODE_REFUSED},  // right + 1 is 639
        {0, 0, 647, 100, IMAGE_MODE_REFUSED},  // right above 639
        {8, 0, 639, 800, IMAGE_MODE_REFUSED},  // bottom above 799
        {8, 0, 639, 799, 2},
        {632, 0, 639, 0, 1},
        // The top is tested only in the full-width case.
        {8, 1000, 15, 10, 1},
        {8, -5, 15, 10, 1},
        // Negative values pass the signed tests; neither left <= right nor top <= bottom is needed.
        {-8, 0, -1, -1, 1},
        {-7, 0, -1, -1, IMAGE_MODE_REFUSED},
        {-32768, 0, -32761, -32768, 1},
        {16, 0, 7, 0, 1},
        {0, 0, -9, 0, 1},
        {0, 0, 32767, 0, IMAGE_MODE_REFUSED},  // right + 1 is a multiple of 8, but right is above 639
        {0, -1, 639, 399, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_image_geometry(c.left, c.top, c.right, c.bottom), c.mode)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
}

namespace {

Bytes words(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d) {
    Bytes w;
    for (std::int16_t v : {a, b, c, d}) qmtest::put_u16(w, static_cast<std::uint16_t>(v));
    return w;
}

struct Probe {
    ProbeResult result;
    ImageGeometry g;
};

Probe probe(const ScratchDir& dir, std::uint32_t offset, std::size_t buffer_size) {
    plat::NativeFileServices fs(dir.path());
    plat::StringConsole con;
    ConvContext ctx(fs, con);
    ctx.buffer_size = buffer_size;
    ImageDataFile gpd("MEMO.GPD");
    ImageProbe one;
    one.offset = offset;
    probe_image_geometries(ctx, gpd, &one, 1);
    EXPECT_EQ(con.text, "");  // the caller reports
    return {one.result, one.geometry};
}

}  // namespace

TEST(ProbeImageGeometry, FindsTheWordsAfterTheMarkOrFails) {
    // Marks at 3 and 26; the 4 bytes skipped after the first hold two more.
    const Bytes gpd = Bytes("abc\x1A", 4) + Bytes("\x1A\x1A\x00\xFF", 4) + words(1, -2, 639, 32767) + Bytes(10, 'x') +
                      Bytes("\x1A", 1) + "SKIP" + words(-8, 0, -1, -1);
    ASSERT_EQ(gpd.size(), 39U);
    struct Case {
        const char* what;
        Bytes file;
        std::uint32_t offset;
        ProbeResult result;
        ImageGeometry g;
    };
    const Case cases[] = {
        {"before a mark", gpd, 0, ProbeResult::ok, {1, -2, 639, 32767}},
        {"at a mark", gpd, 3, ProbeResult::ok, {1, -2, 639, 32767}},
        {"at a mark inside the skipped bytes", gpd, 4, ProbeResult::ok, {-512, 32767, -254, 30847}},
        {"after the first image", gpd, 16, ProbeResult::ok, {-8, 0, -1, -1}},
        {"at the second mark", gpd, 26, ProbeResult::ok, {-8, 0, -1, -1}},
        {"no mark after the offset", gpd, 27, ProbeResult::bad_content, {}},
        {"at the end", gpd, 39, ProbeResult::bad_content, {}},
        {"past the end", gpd, 1000, ProbeResult::bad_content, {}},
        {"far past the end", gpd, 0xFFFFFFFFU, ProbeResult::bad_content, {}},
        {"no mark at all", Bytes(100, 'a'), 0, ProbeResult::bad_content, {}},
        {"ends inside the words", gpd.substr(0, 12), 0, ProbeResult::bad_content, {}},
        {"ends one byte short", gpd.substr(0, 15), 0, ProbeResult::bad_content, {}},
        {"ends right after the words", gpd.substr(0, 16), 0, ProbeResult::ok, {1, -2, 639, 32767}},
        {"ends inside the skipped bytes", gpd.substr(0, 6), 0, ProbeResult::bad_content, {}},
        {"ends at the mark", gpd.substr(0, 4), 0, ProbeResult::bad_content, {}},
        {"empty", Bytes(), 0, ProbeResult::bad_content, {}},
    };
    // A buffer smaller than the image makes the scan and the words cross refills.
    for (std::size_t buffer_size : {std::size_t{3}, std::size_t{64 * 1024}}) {
        for (const Case& c : cases) {
            ScratchDir dir;
            dir.write("MEMO.GPD", c.file);
            Probe p = probe(dir, c.offset, buffer_size);
            EXPECT_EQ(p.result, c.result) << c.what << ", buffer " << buffer_size;
            if (c.result != ProbeResult::ok) continue;
            EXPECT_EQ(p.g.left, c.g.left) << c.what;
            EXPECT_EQ(p.g.top, c.g.top) << c.what;
            EXPECT_EQ(p.g.right, c.g.right) << c.what;
            EXPECT_EQ(p.g.bottom, c.g.bottom) << c.what;
        }
    }
}

TEST(ProbeImageGeometry, MissingOrLowerCaseFile) {
    ScratchDir dir;
    EXPECT_EQ(probe(dir, 0, 64).result, ProbeResult::open_failed);
    dir.write("memo.gpd", Bytes("\x1A", 1) + "SKIP" + words(8, 0, 15, 0));
    EXPECT_EQ(probe(dir, 0, 64).result, ProbeResult::ok);
}

TEST(RebuildGpiRecord, CarriesFieldsAndStringsOnly) {
    struct Case {
        const char* what;
        Bytes at22;      // the bytes from offset 22 to the end of the old record
        Bytes expected;  // the bytes from offset 22 on in the new record, before the zero fill
    };
    auto tail = [](Bytes b) {
        b.resize(1632 - 22, '\x77');
        return b;
    };
    const Bytes no_nul(1632 - 22, '\x41');
    Bytes last_nul = no_nul;
    last_nul.back() = '\0';
    const Case cases[] = {
        {"two short strings", tail(Bytes("A.PIC\0junkjun", 13) + Bytes("note\0rest", 9)),
         Bytes("A.PIC\0", 6) + Bytes(7, '\0') + Bytes("note\0", 5)},
        {"empty strings", tail(Bytes("\0abcdefghijkl", 13) + Bytes("\0zz", 3)), Bytes(13, '\0')},
        {"first runs on into the second", tail(Bytes("ABCDEFGHIJKLMNOP\0xx", 19)), Bytes("ABCDEFGHIJKLMNOP\0", 17)},
        {"first ends at the last byte of its field", tail(Bytes("ABCDEFGHIJKL\0note\0", 18)),
         Bytes("ABCDEFGHIJKL\0note\0", 18)},
        {"no NUL up to the end of the record", no_nul, no_nul},
        {"NUL in the last byte", last_nul, last_nul},
    };
    for (const Case& c : cases) {
        Bytes old_record;
        qmtest::put_u32(old_record, 0x11223344U);
        old_record += Bytes(10, '\x5A');
        qmtest::put_u32(old_record, 0x55667788U);
        qmtest::put_u32(old_record, 0x99AABBCCU);
        old_record += c.at22;
        ASSERT_EQ(old_record.size(), 1632U);
        Bytes new_record(2656, '\xCD');
        rebuild_gpi_record(reinterpret_cast<const std::uint8_t*>(old_record.data()),
                           reinterpret_cast<std::uint8_t*>(new_record.data()));
        Bytes expected;
        qmtest::put_u32(expected, 0x11223344U);
        expected += Bytes(10, '\0');  // mode and geometry are the caller's
        qmtest::put_u32(expected, 0x55667788U);
        qmtest::put_u32(expected, 0x99AABBCCU);
        expected += c.expected;
        expected.resize(2656, '\0');
        EXPECT_TRUE(new_record == expected) << c.what << ": " << qmtest::hex(new_record.substr(22, 40));
    }
}
