#include <cstdio>

#include "sample.h"

namespace sample {

namespace {

// The geometry of each image mode, used in turn by the records.
struct Geometry {
    std::int16_t left, top, right, bottom;
};
constexpr Geometry MODE_GEOMETRY[4] = {
    {0, 0, 639, 399},   // full width, one page
    {8, 16, 327, 199},  // a box on 8-dot boundaries
    {64, 0, 575, 799},  // a box two pages high
    {0, 0, 639, 799},   // full width, two pages
};

constexpr std::size_t GPI_RECORD_SIZE = 1632;

// One image: a text header ended by 0x1A, 4 bytes, the four coordinates and
// a little image data.
void put_image(Bytes& gpd, long number, const Geometry& g) {
    char text[32];
    std::snprintf(text, sizeof text, "IMAGE %05ld\r\n", number);
    gpd += text;
    gpd.push_back(0x1A);
    gpd += Bytes("\x01\x1A\xFF\x00", 4);  // not interpreted, whatever it holds
    put_u16(gpd, static_cast<std::uint16_t>(g.left));
    put_u16(gpd, static_cast<std::uint16_t>(g.top));
    put_u16(gpd, static_cast<std::uint16_t>(g.right));
    put_u16(gpd, static_cast<std::uint16_t>(g.bottom));
    fill(gpd, 24, static_cast<unsigned>(number));
}

void put_gpi_record(Bytes& gpi, long number, std::uint32_t image_offset) {
    std::size_t start = gpi.size();
    put_u32(gpi, 0x00010000U + static_cast<std::uint32_t>(number));
    gpi += Bytes(10, '\xEE');  // not carried over
    put_u32(gpi, image_offset);
    put_u32(gpi, 0xA0000000U + static_cast<std::uint32_t>(number));
    char text[64];
    std::snprintf(text, sizeof text, "IMG%05ld.PIC", number);
    gpi.append(text, 13);  // 12 characters and the NUL
    std::snprintf(text, sizeof text, "sample image %ld", number);
    gpi.append(text, std::char_traits<char>::length(text) + 1);
    // What follows the second string's NUL is not carried over.
    fill(gpi, GPI_RECORD_SIZE - (gpi.size() - start), static_cast<unsigned>(number) + 5);
}

}  // namespace

IndexSetFiles make_index_set(long records) {
    const auto count = static_cast<std::uint16_t>(records);
    IndexSetFiles set;
    set.idx = header();
    put_u16(set.idx, count);
    fill(set.idx, 161, 11);
    for (long i = 0; i < records; ++i) fill(set.idx, 206, static_cast<unsigned>(i) + 12);

    set.usf = header();
    put_u16(set.usf, count);
    for (long i = 0; i < records; ++i) fill(set.usf, 322, static_cast<unsigned>(i) + 13);

    set.gpi = header();
    put_u16(set.gpi, count);
    for (long i = 0; i < records; ++i) {
        auto offset = static_cast<std::uint32_t>(set.gpd.size());
        put_image(set.gpd, i, MODE_GEOMETRY[i % 4]);
        put_gpi_record(set.gpi, i, offset);
    }
    return set;
}

}  // namespace sample
