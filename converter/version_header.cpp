#include "version_header.h"

#include <algorithm>

#include "platform/shift_jis.h"
#include "step.h"

namespace qmconv {

bool header_matches(const std::uint8_t* header, const char* signature) {
    for (std::size_t i = 0; i < HEADER_SIZE - 1; ++i) {
        if (plat::ascii_upper(header[i]) != plat::ascii_upper(static_cast<std::uint8_t>(signature[i]))) return false;
    }
    return header[HEADER_SIZE - 1] == 0;
}

Outcome check_version_header(plat::InStream& in, const std::string& name) {
    plat::Buffer header;
    if (!header.obtain(HEADER_SIZE)) return Failure(MSG_NO_MEMORY);
    // A byte 0xFF counts as the end of the file, as a short file and a read
    // error do.
    bool complete = read_exact(in, header.data(), HEADER_SIZE);
    if (!complete || std::find(header.data(), header.data() + HEADER_SIZE, 0xFF) != header.data() + HEADER_SIZE)
        return Failure(MSG_BAD_CONTENT, name);
    if (header_matches(header.data(), SIGNATURE_V300)) return Failure(MSG_ALREADY_V300);
    if (header_matches(header.data(), SIGNATURE_V201)) return Outcome::success();
    return Failure(MSG_NOT_CONVERTIBLE, name);
}

}  // namespace qmconv
