#include "work_name.h"

#include "sjis.h"
#include "system_names.h"

namespace qmwide {

std::string build_work_name(const std::string& source) {
    const std::size_t drive = (source.size() >= 2 && source[1] == ':') ? 2 : 0;
    std::size_t dir_end = drive;  // one past the last separator
    // The type that sjis_byte_type_at gives at each index, in one pass.
    ByteType type = BYTE_INVALID;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        type = sjis_byte_type(c, type);
        if (i < drive) continue;
        // Where names are WTF-8 (Windows) a '\\' always stands on its own.
        if (c == '/' || (c == '\\' && (!plat::NAMES_ARE_SHIFT_JIS || type == BYTE_SINGLE))) dir_end = i + 1;
    }
    return source.substr(0, dir_end) + WORK_FILE_NAME;
}

}  // namespace qmwide
