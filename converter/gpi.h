// Conversion of an index set's image index, with the probe that reads each
// image's geometry from the image data file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "context.h"
#include "conv_status.h"
#include "step.h"
#include "platform/byte_stream.h"

constexpr std::size_t GPI_RECORD_V201_SIZE = 1632;
constexpr std::size_t GPI_RECORD_V300_SIZE = 2656;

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

// The image data file of one conversion. It is opened by the first probe and
// kept open for the following ones; each probe positions it afresh.
struct ImageDataFile {
    explicit ImageDataFile(std::string gpd_name) : name(std::move(gpd_name)) {}

    std::string name;  // as the messages show it (upper-cased)
    plat::InStream in;
};

enum class [[nodiscard]] ProbeResult {
    ok,
    open_failed,   // the image data file cannot be opened
    bad_content,   // no image header at the offset, or it ends early
    no_memory,     // the stream's buffer cannot be obtained
};

// Reads the geometry of the image at `image_offset`: the four signed words
// that follow, after 4 skipped bytes, the first 0x1A byte at or after it.
// Prints nothing.
ProbeResult probe_image_geometry(ConvContext& ctx, ImageDataFile& gpd, std::uint32_t image_offset,
                                 ImageGeometry& geometry);

// Rebuilds one version 2.01 record into the version 3.00 layout, all but the
// image mode and geometry (left zero).
void rebuild_gpi_record(const std::uint8_t* old_record, std::uint8_t* new_record);

// Converts the named image index into its work file and leaves it there,
// closed, for the index set's commit; `done`, when given, receives what that
// commit needs. Commits nothing itself.
ConvStatus convert_gpi(ConvContext& ctx, const std::string& gpi_name, Replacement* done = nullptr);
