// The members of an index set after their version header. Each begins with
// a head whose first word is its record count, a signed 16-bit word
// (record_count.h); its records follow.
#pragma once

#include <cstddef>

namespace qmconv {

inline constexpr std::size_t COUNT_WORD_SIZE = 2;

// The index file: a block (the count and 161 more bytes), then records
// copied unchanged.
inline constexpr std::size_t IDX_BLOCK_SIZE = 163;
inline constexpr std::size_t IDX_RECORD_SIZE = 206;

// The external-character file: the count, then records copied unchanged.
inline constexpr std::size_t USF_HEAD_SIZE = COUNT_WORD_SIZE;
inline constexpr std::size_t USF_RECORD_SIZE = 322;

// The image index: the count, then records that are rebuilt.
inline constexpr std::size_t GPI_HEAD_SIZE = COUNT_WORD_SIZE;
inline constexpr std::size_t GPI_RECORD_V201_SIZE = 1632;
inline constexpr std::size_t GPI_RECORD_V300_SIZE = 2656;

// A field of an image index record.
struct GpiField {
    std::size_t offset;
    std::size_t size;
    constexpr std::size_t end() const { return offset + size; }
};

// The fields carried over, at the same offsets in both versions: a 32-bit
// value, the image's 32-bit offset in the image data file, and a 32-bit
// value after it.
inline constexpr GpiField GPI_LEAD{0, 4};
inline constexpr GpiField GPI_IMAGE_OFFSET{14, 4};
inline constexpr GpiField GPI_TAIL{18, 4};
// The fields version 3.00 adds: the 16-bit image mode and the image's four
// 16-bit coordinates.
inline constexpr GpiField GPI_IMAGE_MODE{4, 2};
inline constexpr GpiField GPI_GEOMETRY{6, 8};
// Two strings, each carried up to and including its NUL.
inline constexpr std::size_t GPI_FIRST_STRING = 22;
inline constexpr std::size_t GPI_SECOND_STRING = 35;

static_assert(GPI_LEAD.end() == GPI_IMAGE_MODE.offset && GPI_IMAGE_MODE.end() == GPI_GEOMETRY.offset &&
              GPI_GEOMETRY.end() == GPI_IMAGE_OFFSET.offset && GPI_IMAGE_OFFSET.end() == GPI_TAIL.offset &&
              GPI_TAIL.end() == GPI_FIRST_STRING && GPI_FIRST_STRING < GPI_SECOND_STRING &&
              GPI_SECOND_STRING < GPI_RECORD_V201_SIZE && GPI_RECORD_V201_SIZE < GPI_RECORD_V300_SIZE);

}  // namespace qmconv
