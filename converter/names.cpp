/*
 * Holds the fixed work file names and derives companion names and on-disk spellings from a given
 * name.
 */
#include "names.h"

namespace qmconv {

const char WORK_CFG[] = "QMCV_CFG.$$$";
const char WORK_IDX[] = "QMCV_IDX.$$$";
const char WORK_USF[] = "QMCV_USF.$$$";
const char WORK_GPI[] = "QMCV_GPI.$$$";
const char WORK_SET[] = "QMCV_SET.$$$";

// WORK_CFG is left out, so its leftovers are removed even while a journal is kept.
bool is_set_work_name(const std::string& name) { return name == WORK_IDX || name == WORK_USF || name == WORK_GPI; }

std::string companion_name(const std::string& name, const char* ext) {
    // Cuts at the first dot: "A.B.IDX" with "USF" gives "A.USF".
    std::size_t dot = name.find('.');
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
    // Several matches fail just as none does, so no entry is picked arbitrarily.
    case plat::Resolve::ambiguous:
    case plat::Resolve::error:
        break;
    }
    return false;
}

}  // namespace qmconv
