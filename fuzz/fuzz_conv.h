// What the converter's fuzz targets share: one qmconv run on a disk in memory.
#pragma once

#include <new>
#include <set>
#include <string>
#include <vector>

#include "converter/context.h"
#include "converter/frontend.h"
#include "converter/messages.h"
#include "converter/names.h"
#include "fuzz_check.h"

namespace fuzzcheck {

// The names qmconv may remove, and put in place or swap out.
inline const std::set<std::string> QMCONV_WORK_NAMES = {qmconv::WORK_CFG, qmconv::WORK_IDX, qmconv::WORK_USF,
                                                        qmconv::WORK_GPI, qmconv::WORK_SET};

// Choices both converter targets take from one byte: bit 0 the run on
// threads, bit 1 backups (-b), bit 2 a dry run beside the real one (-n),
// bit 3 a disk without hard links, bits 4-7 the error number of the failed
// operation (FAULT_ERRORS).
struct ConvChoices {
    bool threads = false;
    bool backup = false;
    bool dry_run = false;
    bool no_links = false;
    int error = EIO;
};

inline ConvChoices conv_choices(const Choices& c, std::size_t at) {
    ConvChoices v;
    v.threads = c.bits(at, 0, 1) != 0;
    v.backup = c.bits(at, 1, 1) != 0;
    v.dry_run = c.bits(at, 2, 1) != 0;
    v.no_links = c.bits(at, 3, 1) != 0;
    v.error = FAULT_ERRORS[c.bits(at, 4, 4)];
    return v;
}

// A run as the setup asks for it, or its dry run.
enum class Run { real, dry };

// Runs qmconv on `mem` with the name typed, the buffer size and the choices
// `conv` of `s`, failing operation `fail_at` (0: none) or, with `stop`,
// stopping there; the allocation `throw_at` by new throws (0: none).
template <typename Setup>
Outcome run_qmconv_on(plat::MemoryFileServices& mem, const Setup& s, long fail_at = 0, bool stop = false,
                      Run run = Run::real, long throw_at = 0) {
    std::vector<std::string> args;
    if (s.conv.backup) args.emplace_back("-b");
    if (run == Run::dry) args.emplace_back("-n");
    args.push_back(s.typed);
    if (s.conv.no_links) mem.set_links_supported(false);
    return run_tool(
        mem, fail_at,
        [&](plat::FileServices& fs, plat::Console& con) {
            qmconv::ConvContext ctx(fs, con);
            ctx.buffer_size = s.buffer_size;
            // Half the buffer sizes chosen convert an image index in chunks
            // of three records, so that chunks follow one another.
            if (s.buffer_size % 2 != 0) ctx.gpi_chunk_records = 3;
            try {
                return qmconv::run_qmconv(ctx, args);
            } catch (const std::bad_alloc&) {
                // What the program's start reports when the run's own
                // catch is not reached.
                qmconv::print_message(con, qmconv::MSG_NO_MEMORY);
                qmconv::print_message(con, qmconv::MSG_ABORT);
                return qmconv::EXIT_CONVERSION_FAILED;
            }
        },
        stop, &QMCONV_WORK_NAMES, RunOptions{s.conv.threads, s.conv.error, throw_at});
}

// The disk with each name's backup, NAME~ with NAME's bytes in `before`,
// for the names given.
inline Files with_backups(Files files, const Files& before, const std::vector<std::string>& names) {
    for (const std::string& name : names) files[name + "~"] = before.at(name);
    return files;
}

inline bool is_backup_name(const std::string& name) { return !name.empty() && name.back() == '~'; }

}  // namespace fuzzcheck
