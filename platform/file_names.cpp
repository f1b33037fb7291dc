// Name helpers both file-services implementations share.
#include "file_services.h"

#include <cstdint>

#include "sjis_name.h"

namespace plat {

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    auto lower = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<std::uint8_t>(a[i]);
        if (lower(x) != lower(static_cast<std::uint8_t>(b[i]))) return false;
        // The second byte of a two-byte character is compared exactly.
        if (is_name_lead_byte(x) && i + 1 < a.size()) {
            ++i;
            if (a[i] != b[i]) return false;
        }
    }
    return true;
}

std::string directory_of(const std::string& path) {
#ifdef _WIN32
    // Names are WTF-8 there, where '\' never stands inside a character; a
    // drive without a directory ("C:name") means that drive's current one.
    auto sep = path.find_last_of("/\\");
    if (sep == std::string::npos && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
#else
    auto sep = path.rfind('/');
#endif
    if (sep == std::string::npos) return ".";
    return path.substr(0, sep + 1);
}

}  // namespace plat
