// The record counts of the index set's members are signed 16-bit words, and
// a count of zero or less means no records. A negative count followed by
// more bytes is a set that grew past 32,767 records (or damage), not an
// empty member: converting it as empty would drop every record.
#pragma once

#include <cstdint>

#include "platform/byte_stream.h"

namespace qmconv {

// True when `count` is negative and the source goes on after the member's
// head (the stream stands right after it). A read error there counts as
// going on, so that it is reported as damage rather than taken for the end.
bool negative_count_hides_records(std::int16_t count, plat::InStream& src);

}  // namespace qmconv
