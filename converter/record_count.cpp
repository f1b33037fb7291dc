/*
 * Checks a negative count against the bytes left: -1 at a clean end gives false.
 */
#include "record_count.h"

namespace qmconv {

bool negative_count_hides_records(std::int16_t count, plat::InStream& src) {
    if (count >= 0) return false;
    std::size_t avail = 0;
    src.peek(avail);
    return avail != 0 || src.failed();
}

}  // namespace qmconv
