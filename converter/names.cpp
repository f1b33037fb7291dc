/*
 * Moves file names between the upper-cased form, the spelling typed and the entry on disk.
 * resolve_typed_name() tries the typed spelling first, then falls back on resolve_name(); both
 * look only in WORK_DIR and change nothing there. The loops over bytes step across two-byte
 * characters whole, since a second byte can have the value of an ASCII letter.
 */
#include "names.h"

#include <cstdint>

#include "platform/file_names.h"
#include "platform/shift_jis.h"

namespace qmconv {

std::string upper_case_name(const std::string& name) {
    const plat::NameEncoding encoding = plat::name_encoding(name);
    std::string upper = name;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(upper[i]);
        upper[i] = static_cast<char>(plat::ascii_upper(c));
        // The second byte of a two-byte character is not a letter, whatever
        // its value; a lead byte at the very end stays as it is.
        if (plat::is_name_lead_byte(c, encoding)) ++i;
    }
    return upper;
}

const char WORK_CFG[] = "QMCV_CFG.$$$";
const char WORK_IDX[] = "QMCV_IDX.$$$";
const char WORK_USF[] = "QMCV_USF.$$$";
const char WORK_GPI[] = "QMCV_GPI.$$$";
const char WORK_SET[] = "QMCV_SET.$$$";

bool is_set_work_name(const std::string& name) { return name == WORK_IDX || name == WORK_USF || name == WORK_GPI; }

std::string companion_name(const std::string& name, const char* ext) {
    std::size_t dot = name.find('.');
    // "MEMO.IDX" with "USF" keeps "MEMO." and gives "MEMO.USF"; "A.B.IDX" is cut at its first dot
    // and gives "A.USF".
    std::string companion = dot == std::string::npos ? name + '.' : name.substr(0, dot + 1);
    return companion + ext;
}

bool resolve_name(ConvContext& ctx, const std::string& name, std::string& disk_name) {
    disk_name = name;
    std::string found;
    switch (ctx.fs.resolve(WORK_DIR, name, found)) {
    case plat::Resolve::exact:
    case plat::Resolve::case_blind:
        disk_name = found;
        return true;
    case plat::Resolve::not_found:
    case plat::Resolve::ambiguous:
    case plat::Resolve::error:
        break;
    }
    return false;
}

std::string typed_spelling(const std::string& name, const std::string& typed) {
    std::string spelled = name;
    const plat::NameEncoding encoding = plat::name_encoding(typed);
    // Bytes beyond the typed name keep their case: "MEMO.USF" against a typed "Memo" gives
    // "Memo.USF".
    for (std::size_t i = 0; i < spelled.size() && i < typed.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(spelled[i]);
        // The second byte of a two-byte character is no letter.
        if (plat::is_name_lead_byte(c, encoding)) {
            ++i;
            continue;
        }
        const auto t = static_cast<std::uint8_t>(typed[i]);
        // Case is only ever lowered, and only against a typed small letter: "MEMO.USF" against
        // "memo.i1x" gives "memo.uSf".
        if (c >= 'A' && c <= 'Z' && t >= 'a' && t <= 'z') spelled[i] = static_cast<char>(plat::ascii_lower(c));
    }
    return spelled;
}

bool resolve_typed_name(ConvContext& ctx, const std::string& name, const std::string& spelling,
                        std::string& disk_name) {
    if (spelling != name) {
        std::string found;
        switch (ctx.fs.resolve(WORK_DIR, spelling, found)) {
        case plat::Resolve::exact:
            disk_name = found;
            return true;
        // No second lookup here: it could settle on an entry other than the one typed.
        case plat::Resolve::error:  // the directory could not be read
            disk_name = name;
            return false;
        // A case-blind match is not taken yet, as `name` itself may have an exact entry:
        // "memo.idx" typed where only "MEMO.IDX" exists is found that way.
        case plat::Resolve::case_blind:
        case plat::Resolve::not_found:
        case plat::Resolve::ambiguous:
            break;
        }
    }
    return resolve_name(ctx, name, disk_name);
}

}  // namespace qmconv
