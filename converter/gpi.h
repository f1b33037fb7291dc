// Conversion of an index set's image index, with the probe that reads each
// image's geometry from the image data file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "context.h"
#include "failure.h"
#include "index_layout.h"
#include "platform/byte_stream.h"
#include "step.h"

namespace qmconv {

// The four coordinates of an image's header, in the order stored.
struct ImageGeometry {
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::int16_t right = 0;
    std::int16_t bottom = 0;
};

// Returned by classify_image_geometry for a geometry of none of the modes.
constexpr int IMAGE_MODE_REFUSED = -1;

// The image mode 0..3 of a geometry, or IMAGE_MODE_REFUSED.
int classify_image_geometry(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);

// Bytes after an image header's mark that a probe reads: 4 skipped, then
// the four coordinate words.
inline constexpr std::size_t IMAGE_HEADER_AFTER_MARK = 4 + 8;

// Where the forward pass over the image data file stands between one call
// of probe_image_geometries and the next: what the pass knows of the bytes
// it has read, kept so that the next chunk of records goes on from there.
struct ImageSweepState {
    bool positioned = false;  // `pos` is where the stream stands
    std::uint64_t pos = 0;
    std::uint64_t no_mark_from = UINT64_MAX;  // no mark at or after this offset
    bool have_mark = false;
    std::uint64_t last_offset = 0;  // the last offset probed
    std::uint64_t mark = 0;         // the first mark at or after it
    std::uint8_t after[IMAGE_HEADER_AFTER_MARK] = {};
    std::size_t after_len = 0;  // bytes of `after` read: those from mark + 1 on
};

// The image data file of one conversion, opened by probe_image_geometries.
struct ImageDataFile {
    explicit ImageDataFile(std::string gpd_name) : name(std::move(gpd_name)) {}

    std::string name;  // as the messages show it (upper-cased)
    plat::InStream in;
    int open_error = 0;  // why it could not be opened, once it could not
    ImageSweepState sweep;
};

// (clang-format takes the attribute for the start of a braced list)
// clang-format off
enum class [[nodiscard]] ProbeResult {
    ok,
    open_failed,   // the image data file cannot be opened
    bad_content,   // no image header at the offset, or it ends early
    no_memory,     // the stream's buffer cannot be obtained
};
// clang-format on

// One image offset and what the probe found there.
struct ImageProbe {
    std::uint32_t offset = 0;
    ProbeResult result = ProbeResult::ok;
    ImageGeometry geometry;
};

// Probes the images at the offsets of `probes[0..n)`, which must ascend
// with no repeats, giving each the geometry that a probe of a newly opened
// file at its offset would read: the four signed words that follow, after 4
// skipped bytes, the first 0x1A byte at or after the offset. The file is
// read in one forward pass that remembers the last mark and the 12 bytes
// after it, so no byte of it is read twice, wherever the offsets lie: an
// offset at or before the last mark shares its image, and the scan for a
// later one goes on where the last stopped. A later call for the same file
// (the next chunk of records) goes on with the same pass; where its first
// offset lies below the last one probed, it seeks back, and what it needs
// there may be read again. Prints nothing.
void probe_image_geometries(ConvContext& ctx, ImageDataFile& gpd, ImageProbe* probes, std::size_t n);

// Rebuilds one version 2.01 record into the version 3.00 layout, all but the
// image mode and geometry (left zero).
void rebuild_gpi_record(const std::uint8_t* old_record, std::uint8_t* new_record);

// Converts the named image index into its work file and leaves it there,
// closed, for the index set's commit; `done`, when given, receives what that
// commit needs. Commits nothing itself.
Outcome convert_gpi(ConvContext& ctx, const std::string& gpi_name, CommitMember* done = nullptr);

}  // namespace qmconv
