// Name helpers both systems' file services share.
#include "platform/file_names.h"

#include <cstdint>
#include <string_view>

#include "platform/shift_jis.h"

namespace plat {

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<std::uint8_t>(a[i]);
        if (ascii_lower(x) != ascii_lower(static_cast<std::uint8_t>(b[i]))) return false;
        // The second byte of a two-byte character is compared exactly.
        if (is_name_lead_byte(x) && i + 1 < a.size()) {
            ++i;
            if (a[i] != b[i]) return false;
        }
    }
    return true;
}

std::string with_ascii_case_swapped(const std::string& name) {
    std::string swapped = name;
    for (std::size_t i = 0; i < swapped.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(swapped[i]);
        const std::uint8_t lower = ascii_lower(c);
        swapped[i] = static_cast<char>(lower != c ? lower : ascii_upper(c));
        if (is_name_lead_byte(c)) ++i;
    }
    return swapped;
}

std::string directory_of(const std::string& path) {
    // Where names are WTF-8 a separator never stands inside a character.
    const auto sep = path.find_last_of(std::string_view(DIRECTORY_SEPARATORS).substr(0, NAMES_HAVE_DRIVES ? 2 : 1));
    // A drive without a directory ("C:name") means that drive's current one.
    if (NAMES_HAVE_DRIVES && sep == std::string::npos && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    if (sep == std::string::npos) return ".";
    return path.substr(0, sep + 1);
}

bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(DIRECTORY_SEPARATORS) == std::string::npos;
}

bool is_backup_suffix(const std::string& suffix) {
    return suffix.find_first_not_of(". ") != std::string::npos &&
           suffix.find_first_of(DIRECTORY_SEPARATORS) == std::string::npos;
}

}  // namespace plat
