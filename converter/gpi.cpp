#include "gpi.h"

#include <cstring>

#include "messages.h"
#include "names.h"
#include "report.h"

namespace {

constexpr std::uint8_t IMAGE_HEADER_MARK = 0x1A;
// Bytes between the mark and the four coordinate words.
constexpr std::int64_t IMAGE_HEADER_SKIP = 4;

// Where the fields stand in a version 2.01 record; the carried ones stand
// at the same offsets in the version 3.00 record.
constexpr std::size_t GPI_LEAD = 0;          // 32-bit value
constexpr std::size_t GPI_IMAGE_MODE = 4;    // new: 16-bit mode
constexpr std::size_t GPI_GEOMETRY = 6;      // new: four 16-bit coordinates
constexpr std::size_t GPI_IMAGE_OFFSET = 14; // 32-bit offset, then a 32-bit value
constexpr std::size_t GPI_FIRST_STRING = 22;
constexpr std::size_t GPI_SECOND_STRING = 35;

void store_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

std::int16_t load_i16(const std::uint8_t* at) { return static_cast<std::int16_t>(at[0] | (at[1] << 8)); }

std::uint32_t load_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Copies the string at `at` up to and including its NUL; one without a NUL
// is copied to the end of the old record, and the longer, zero-filled new
// record keeps it terminated.
void copy_string(const std::uint8_t* old_record, std::uint8_t* new_record, std::size_t at) {
    const void* nul = std::memchr(old_record + at, 0, GPI_RECORD_V201_SIZE - at);
    std::size_t end =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - old_record) + 1
                       : GPI_RECORD_V201_SIZE;
    std::memcpy(new_record + at, old_record + at, end - at);
}

}  // namespace

int classify_image_geometry(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
    if (left == 0 && top == 0 && right == 639) {
        if (bottom <= 399) return 0;
        if (bottom <= 799) return 3;
        return IMAGE_MODE_REFUSED;
    }
    // Negative multiples of 8 count too: the remainder is then zero as well.
    if (left % 8 != 0 || (right + 1) % 8 != 0 || right > 639 || bottom > 799) return IMAGE_MODE_REFUSED;
    return bottom <= 399 ? 1 : 2;
}

ProbeResult probe_image_geometry(ConvContext& ctx, ImageDataFile& gpd, std::uint32_t image_offset,
                                 ImageGeometry& geometry) {
    if (!gpd.in.is_open()) {
        std::string disk_name;
        if (!resolve_name(ctx, gpd.name, disk_name)) return ProbeResult::open_failed;
        const plat::StreamOpen opened = open_data_file(ctx, gpd.in, disk_name, ctx.buffer_size);
        if (opened == plat::StreamOpen::no_memory) return ProbeResult::no_memory;
        if (opened != plat::StreamOpen::ok) return ProbeResult::open_failed;
    }
    // An absolute seek, so nothing of the previous probe's position counts.
    if (!gpd.in.seek_set(image_offset)) return ProbeResult::bad_content;
    for (;;) {
        std::size_t avail = 0;
        const std::uint8_t* p = gpd.in.peek(avail);
        if (avail == 0) return ProbeResult::bad_content;
        const void* mark = std::memchr(p, IMAGE_HEADER_MARK, avail);
        if (mark != nullptr) {
            gpd.in.skip(static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - p) + 1);
            break;
        }
        gpd.in.skip(avail);
    }
    if (!gpd.in.seek_cur(IMAGE_HEADER_SKIP)) return ProbeResult::bad_content;
    std::uint8_t words[8];
    if (!read_exact(gpd.in, words, sizeof words)) return ProbeResult::bad_content;
    geometry.left = load_i16(words);
    geometry.top = load_i16(words + 2);
    geometry.right = load_i16(words + 4);
    geometry.bottom = load_i16(words + 6);
    return ProbeResult::ok;
}

void rebuild_gpi_record(const std::uint8_t* old_record, std::uint8_t* new_record) {
    std::memset(new_record, 0, GPI_RECORD_V300_SIZE);
    std::memcpy(new_record + GPI_LEAD, old_record + GPI_LEAD, 4);
    std::memcpy(new_record + GPI_IMAGE_OFFSET, old_record + GPI_IMAGE_OFFSET, 8);
    copy_string(old_record, new_record, GPI_FIRST_STRING);
    copy_string(old_record, new_record, GPI_SECOND_STRING);
}

ConvStatus convert_gpi(ConvContext& ctx, const std::string& gpi_name, Replacement* done) {
    Step step(ctx, gpi_name, WORK_GPI);
    if (conv_failed(step.begin())) return CONV_FAILED;
    ImageDataFile gpd(companion_name(gpi_name, "GPD"));

    // Reports about the image data file name it, not the image index.
    auto fail_image = [&](const Message& msg) {
        gpd.in.close();
        step.discard();
        return report_failure(ctx, msg, gpd.name);
    };
    auto fail = [&](const Message& msg) {
        gpd.in.close();
        return step.fail(msg);
    };

    std::uint8_t count_bytes[2];
    std::int16_t count = 0;
    if (conv_failed(step.copy_counted_head(count_bytes, sizeof count_bytes, count))) return CONV_FAILED;

    // Both records are obtained whatever the count.
    plat::Buffer old_record;
    plat::Buffer new_record;
    if (!old_record.obtain(GPI_RECORD_V201_SIZE) || !new_record.obtain(GPI_RECORD_V300_SIZE))
        return fail(MSG_NO_MEMORY);

    for (int i = 0; i < count; ++i) {
        if (!read_exact(step.src, old_record.data(), GPI_RECORD_V201_SIZE)) return fail(MSG_BAD_CONTENT);
        rebuild_gpi_record(old_record.data(), new_record.data());

        ImageGeometry g;
        switch (probe_image_geometry(ctx, gpd, load_u32(old_record.data() + GPI_IMAGE_OFFSET), g)) {
        case ProbeResult::ok:
            break;
        case ProbeResult::open_failed:
            return fail_image(MSG_IMAGE_OPEN_FAILED);
        case ProbeResult::bad_content:
            return fail_image(MSG_BAD_IMAGE_CONTENT);
        case ProbeResult::no_memory:
            return fail(MSG_NO_MEMORY);
        }
        std::uint8_t* geometry = new_record.data() + GPI_GEOMETRY;
        store_u16(geometry, static_cast<std::uint16_t>(g.left));
        store_u16(geometry + 2, static_cast<std::uint16_t>(g.top));
        store_u16(geometry + 4, static_cast<std::uint16_t>(g.right));
        store_u16(geometry + 6, static_cast<std::uint16_t>(g.bottom));

        int mode = classify_image_geometry(g.left, g.top, g.right, g.bottom);
        if (mode == IMAGE_MODE_REFUSED) return fail_image(MSG_BAD_IMAGE_CONTENT);
        store_u16(new_record.data() + GPI_IMAGE_MODE, static_cast<std::uint16_t>(mode));

        if (!step.work.out().write(new_record.data(), GPI_RECORD_V300_SIZE)) return fail(MSG_WRITE_FAILED);
    }

    gpd.in.close();
    if (conv_failed(step.end())) return CONV_FAILED;
    if (done != nullptr) *done = step.replacement();
    return CONV_OK;
}
