// The field-by-field reference that the fuzz targets compare the converter
// with: it must give what the hand-built fixtures expect, and refuse what
// the converter refuses, or the fuzzing would chase its own mistakes.
#include <gtest/gtest.h>

#include <cctype>

#include "cfg_fixture.h"
#include "index_fixture.h"
#include "support/reference_converter.h"

namespace {

using namespace convtest;
using namespace idxtest;

// A conversion gives an optional string, empty when the file is refused. Comparing it with a
// filled optional makes a refusal fail the test instead of being dereferenced.
TEST(ReferenceConverter, CfgMatchesTheFixtureAndRefusesWhatTheConverterRefuses) {
    const Bytes in = cfg_v201();
    EXPECT_EQ(qmref::convert_cfg(in), std::optional<std::string>(cfg_v300_of(in)));
    // Bytes behind the configuration are accepted but dropped: the output is the same as without
    // them.
    EXPECT_EQ(qmref::convert_cfg(in + "tail"), std::optional<std::string>(cfg_v300_of(in)));
    Bytes upper = in;
    // Upper-casing the 50 signature bytes, up to the NUL at offset 50, must not matter: the
    // signature is matched without regard to case, and the output carries the fixture's own
    // header.
    for (std::size_t i = 0; i < 50; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    EXPECT_EQ(qmref::convert_cfg(upper), std::optional<std::string>(cfg_v300_of(in)));

    // Each entry spoils one thing in a good file. The shortest accepted length is 1494 bytes, so
    // 1493 is refused.
    const struct {
        const char* what;
        Bytes file;
    } refused[] = {
        {"one byte short", in.substr(0, 1493)},
        {"version 3.00", header_v300() + in.substr(51)},
        {"0xFF in the header", in.substr(0, 20) + "\xFF" + in.substr(21)},
        {"no NUL after the signature", in.substr(0, 50) + " " + in.substr(51)},
        {"header only", in.substr(0, 51)},
    };
    for (const auto& c : refused) EXPECT_FALSE(qmref::convert_cfg(c.file)) << c.what;
}

TEST(ReferenceConverter, IndexSetMatchesTheFixtures) {
    // Zero records checks that the heads alone convert.
    for (int records : {0, 1, 5}) {
        const IndexSet s = index_set(records);
        const Bytes& gpd = s.old_files.at("MEMO.GPD");
        auto got = qmref::convert_index_set(s.old_files.at("MEMO.IDX"), s.old_files.at("MEMO.USF"),
                                            s.old_files.at("MEMO.GPI"), &gpd);
        ASSERT_TRUE(got) << records;
        EXPECT_EQ(got->idx, s.new_files.at("MEMO.IDX")) << records;
        EXPECT_EQ(got->usf, s.new_files.at("MEMO.USF")) << records;
        EXPECT_EQ(got->gpi, s.new_files.at("MEMO.GPI")) << records;
    }
}

TEST(ReferenceConverter, IndexSetRefusals) {
    const IndexSet s = index_set(3);
    const Bytes idx = s.old_files.at("MEMO.IDX"), usf = s.old_files.at("MEMO.USF"), gpi = s.old_files.at("MEMO.GPI");
    const Bytes gpd = s.old_files.at("MEMO.GPD");
    // Offsets count a 51-byte header and a two-byte count, so records of the GPI start at 53.
    // Cutting the USF at 52 leaves half its count. The image offset sits 14 bytes into a GPI
    // record and takes four bytes; the explicit length 4 keeps the NULs in the literal.
    const struct {
        const char* what;
        Bytes idx, usf, gpi;
        bool with_gpd;
    } cases[] = {
        {"index ends inside its last record", idx.substr(0, idx.size() - 1), usf, gpi, true},
        {"negative index count with records behind", idx.substr(0, 51) + count_word(-1) + idx.substr(53), usf, gpi,
         true},
        {"USF ends inside its count", idx, usf.substr(0, 52), gpi, true},
        {"GPI already 3.00", idx, usf, header_v300() + gpi.substr(51), true},
        {"no image data file", idx, usf, gpi, false},
        {"image offset past the image data", idx, usf,
         gpi.substr(0, 53 + 14) + Bytes("\xFF\xFF\x00\x00", 4) + gpi.substr(53 + 18), true},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(qmref::convert_index_set(c.idx, c.usf, c.gpi, c.with_gpd ? &gpd : nullptr)) << c.what;
    // A negative count with nothing behind it converts no record.
    auto empty = qmref::convert_index_set(idx.substr(0, 51) + count_word(-2) + idx.substr(53, 161), usf, gpi, &gpd);
    ASSERT_TRUE(empty);
    // 51 header bytes, 2 for the count and the 161 that follow it make 214, with no record after
    // them.
    EXPECT_EQ(empty->idx.size(), 214U);
}

// Image modes by geometry, one image per case; -1 for a refused geometry.
TEST(ReferenceConverter, ImageModes) {
    // Left edge and width must be multiples of 8: 0 to 638 is 639 wide and refused. From the
    // origin at full width 640, 400 rows give mode 0, 401 to 800 give mode 3, and 801 is refused.
    // Other shapes get 1, or 2 when taller than 400. A bottom above the top is accepted.
    const struct {
        Geometry g;
        int mode;
    } cases[] = {
        {{0, 0, 639, 399}, 0},  {{0, 0, 639, 400}, 3},  {{0, 0, 639, 799}, 3},  {{0, 0, 639, 800}, -1},
        {{0, 5, 639, 399}, 1},  {{8, 0, 15, 0}, 1},     {{0, 0, 631, 799}, 2},  {{0, 0, 7, 400}, 2},
        {{4, 0, 639, 100}, -1}, {{0, 0, 638, 100}, -1}, {{0, 0, 647, 100}, -1}, {{8, 0, 639, 800}, -1},
        {{8, 1000, 15, 10}, 1}, {{-8, 0, -1, -1}, 1},   {{0, 0, 639, -1}, 0},
    };
    // With no index or USF records, only the GPI entry and its image can decide the result.
    const Bytes idx = idx_v201(0, 0), usf = usf_v201(0, 0);
    for (const auto& c : cases) {
        const Bytes gpd = image(c.g);
        // A refused geometry has no mode to expect, so 0 fills the unsigned field where -1 would
        // wrap to 65535.
        GpiEntry e{1, 0, 2, "A.PIC", "note", c.g, static_cast<std::uint16_t>(c.mode < 0 ? 0 : c.mode)};
        auto got = qmref::convert_index_set(idx, usf, gpi_v201(1, {e}), &gpd);
        if (c.mode < 0) {
            EXPECT_FALSE(got) << c.g.left << "," << c.g.top << "," << c.g.right << "," << c.g.bottom;
            continue;
        }
        ASSERT_TRUE(got) << c.g.left << "," << c.g.top << "," << c.g.right << "," << c.g.bottom;
        EXPECT_EQ(got->gpi, gpi_v300(1, {e}));
    }
}

}  // namespace
