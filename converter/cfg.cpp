#include "cfg.h"

#include <cstring>

#include "commit.h"
#include "little_endian.h"
#include "messages.h"
#include "names.h"
#include "report.h"
#include "step.h"

namespace qmconv {

namespace {

// A record that gains one word, set to 1, after its first `lead` bytes.
struct RecordWidening {
    std::size_t old_size;
    std::size_t lead;
};

constexpr RecordWidening CFG_RECORD_A{68, 68};
constexpr RecordWidening CFG_RECORD_B{122, 42};

ConvStatus widen_record(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const std::string& name,
                        RecordWidening form) {
    plat::Buffer record;
    plat::Buffer block;
    if (!record.obtain(form.old_size + 2) || !block.obtain(form.old_size)) return report_failure(ctx, MSG_NO_MEMORY);
    record[form.lead] = 1;
    record[form.lead + 1] = 0;
    if (!read_exact(in, block.data(), form.old_size)) return report_failure(ctx, MSG_BAD_CONTENT, name);
    std::memcpy(record.data(), block.data(), form.lead);
    std::memcpy(record.data() + form.lead + 2, block.data() + form.lead, form.old_size - form.lead);
    if (!out.write(record.data(), record.size())) return report_failure(ctx, MSG_WRITE_FAILED);
    return CONV_OK;
}

}  // namespace

std::uint16_t remap_cfg_code(std::uint16_t code) {
    if ((code >= 1001 && code <= 1018) || (code >= 1101 && code <= 1127)) return static_cast<std::uint16_t>(code - 900);
    return 0;
}

ConvStatus copy_cfg_bytes(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, std::uint64_t count,
                          const std::string& name) {
    return copy_bytes(ctx, in, out, count, name);
}

ConvStatus widen_cfg_record_a(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const std::string& name) {
    return widen_record(ctx, in, out, name, CFG_RECORD_A);
}

ConvStatus widen_cfg_record_b(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const std::string& name) {
    return widen_record(ctx, in, out, name, CFG_RECORD_B);
}

ConvStatus convert_cfg(ConvContext& ctx, const std::string& name) {
    WorkLock lock(ctx);
    if (!lock.held()) return report_failure(ctx, MSG_WORKFILE_OPEN_FAILED);
    Step step(ctx, name, WORK_CFG);
    if (conv_failed(step.begin())) return CONV_FAILED;

    plat::OutStream& out = step.work.out();
    auto copy = [&](std::uint64_t n) { return copy_cfg_bytes(ctx, step.src, out, n, name); };
    if (conv_failed(copy(828)) || conv_failed(copy(48)) ||
        conv_failed(widen_cfg_record_a(ctx, step.src, out, name)) || conv_failed(copy(176)))
        return step.fail_quietly();

    // Section 5: 79 code words, renumbered one by one.
    std::uint8_t table[CFG_CODE_COUNT * 2];
    if (!read_exact(step.src, table, sizeof table)) return step.fail(MSG_BAD_CONTENT);
    for (std::size_t i = 0; i < sizeof table; i += 2) store_u16(table + i, remap_cfg_code(load_u16(table + i)));
    if (!out.write(table, sizeof table)) return step.fail(MSG_WRITE_FAILED);

    if (conv_failed(copy(34)) || conv_failed(widen_cfg_record_b(ctx, step.src, out, name)) ||
        conv_failed(copy(9)))
        return step.fail_quietly();

    if (conv_failed(step.end())) return CONV_FAILED;
    std::vector<Replacement> set;
    set.push_back(step.replacement());
    return commit_replacements(ctx, set);
}

}  // namespace qmconv
