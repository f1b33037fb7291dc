#include "cfg.h"

#include <cstring>

#include "cfg_layout.h"
#include "commit.h"
#include "little_endian.h"
#include "messages.h"
#include "names.h"
#include "report.h"
#include "step.h"

namespace qmconv {

namespace {

ConvStatus widen_record(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const std::string& name,
                        const CfgSection& form) {
    plat::Buffer record;
    plat::Buffer block;
    if (!record.obtain(cfg_v300_size_of(form)) || !block.obtain(form.old_size)) return report_failure(ctx, MSG_NO_MEMORY);
    store_u16(record.data() + form.lead, 1);
    if (!read_exact(in, block.data(), form.old_size)) return report_failure(ctx, MSG_BAD_CONTENT, name);
    std::memcpy(record.data(), block.data(), form.lead);
    std::memcpy(record.data() + form.lead + CFG_NEW_WORD_SIZE, block.data() + form.lead, form.old_size - form.lead);
    if (!out.write(record.data(), record.size())) return report_failure(ctx, MSG_WRITE_FAILED);
    return CONV_OK;
}

ConvStatus remap_code_table(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const std::string& name) {
    std::uint8_t table[CFG_CODE_COUNT * 2];
    if (!read_exact(in, table, sizeof table)) return report_failure(ctx, MSG_BAD_CONTENT, name);
    for (std::size_t i = 0; i < sizeof table; i += 2) store_u16(table + i, remap_cfg_code(load_u16(table + i)));
    if (!out.write(table, sizeof table)) return report_failure(ctx, MSG_WRITE_FAILED);
    return CONV_OK;
}

// One section, from where `in` stands.
ConvStatus convert_section(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const CfgSection& section,
                           const std::string& name) {
    switch (section.kind) {
    case CfgSectionKind::copied:
        return copy_bytes(ctx, in, out, section.old_size, name);
    case CfgSectionKind::widened_record:
        return widen_record(ctx, in, out, name, section);
    case CfgSectionKind::code_table:
        return remap_code_table(ctx, in, out, name);
    }
    return report_failure(ctx, MSG_BAD_CONTENT, name);
}

}  // namespace

std::uint16_t remap_cfg_code(std::uint16_t code) {
    if ((code >= 1001 && code <= 1018) || (code >= 1101 && code <= 1127)) return static_cast<std::uint16_t>(code - 900);
    return 0;
}

ConvStatus convert_cfg(ConvContext& ctx, const std::string& name) {
    WorkLock lock(ctx);
    if (!lock.held()) return report_failure(ctx, MSG_WORKFILE_OPEN_FAILED);
    Step step(ctx, name, WORK_CFG);
    if (conv_failed(step.begin())) return CONV_FAILED;

    for (const CfgSection& section : CFG_SECTIONS) {
        if (conv_failed(convert_section(ctx, step.src, step.work.out(), section, name))) return step.fail_quietly();
    }

    if (conv_failed(step.end())) return CONV_FAILED;
    std::vector<Replacement> set;
    set.push_back(step.replacement());
    return commit_replacements(ctx, set);
}

}  // namespace qmconv
