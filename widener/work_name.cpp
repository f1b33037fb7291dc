#include "work_name.h"

#include "platform/file_names.h"
#include "sjis.h"

namespace qmwide {

std::string build_work_name(const std::string& source) {
    const std::size_t drive = (source.size() >= 2 && source[1] == ':') ? 2 : 0;
    // In a name read as UTF-8 a '\' is never part of another character.
    const bool sjis = plat::name_encoding(source) == plat::NameEncoding::shift_jis;
    std::size_t dir_end = drive;  // one past the last separator
    // The type that sjis_byte_type_at gives at each index, in one pass.
    ByteType type = BYTE_INVALID;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        type = sjis_byte_type(c, type);
        if (i < drive) continue;
        if (c == '/' || (c == '\\' && (!sjis || type == BYTE_SINGLE))) dir_end = i + 1;
    }
    return source.substr(0, dir_end) + WORK_FILE_NAME;
}

}  // namespace qmwide
