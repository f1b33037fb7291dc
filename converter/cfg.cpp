/*
 * Converts one environment file by walking CFG_SECTIONS in order, reading each section from the
 * source stream and writing its new form to the work file. Nothing here repositions either stream,
 * so each section has to consume exactly its old_size bytes for the next to start in the right
 * place. The finished work file is then committed as a set of one.
 */
#include "cfg.h"

#include <cstring>

#include "cfg_layout.h"
#include "commit.h"
#include "directory_turn.h"
#include "little_endian.h"
#include "messages.h"
#include "names.h"
#include "recovery.h"
#include "step.h"

namespace qmconv {

namespace {

Outcome widen_record(plat::InStream& in, plat::OutStream& out, const std::string& name, const CfgSection& form) {
    plat::Buffer record;
    plat::Buffer block;
    if (!record.obtain(cfg_v300_size_of(form)) || !block.obtain(form.old_size)) return Failure(MSG_NO_MEMORY);
    // With old_size 122 and lead 42 the record is 124 bytes: bytes 0 to 41 stay, this word takes
    // 42 and 43, and the other 80 bytes follow from 44. Where lead equals old_size, as with 68,
    // the word ends the record and the second copy moves nothing.
    store_u16(record.data() + form.lead, 1);
    if (!read_exact(in, block.data(), form.old_size)) return Failure(MSG_BAD_CONTENT, name);
    std::memcpy(record.data(), block.data(), form.lead);
    std::memcpy(record.data() + form.lead + CFG_NEW_WORD_SIZE, block.data() + form.lead, form.old_size - form.lead);
    if (!out.write(record.data(), record.size())) return Failure(MSG_WRITE_FAILED);
    return Outcome::success();
}

Outcome remap_code_table(plat::InStream& in, plat::OutStream& out, const std::string& name) {
    std::uint8_t table[CFG_CODE_COUNT * 2];
    if (!read_exact(in, table, sizeof table)) return Failure(MSG_BAD_CONTENT, name);
    // Renumbered in place; a code without a new number becomes 0 and does not fail the conversion.
    for (std::size_t i = 0; i < sizeof table; i += 2) store_u16(table + i, remap_cfg_code(load_u16(table + i)));
    if (!out.write(table, sizeof table)) return Failure(MSG_WRITE_FAILED);
    return Outcome::success();
}

// One section, from where `in` stands.
Outcome convert_section(plat::InStream& in, plat::OutStream& out, const CfgSection& section, const std::string& name) {
    switch (section.kind) {
    case CfgSectionKind::copied:
        return copy_bytes(in, out, section.old_size, name);
    case CfgSectionKind::widened_record:
        return widen_record(in, out, name, section);
    case CfgSectionKind::code_table:
        return remap_code_table(in, out, name);
    }
    return Failure(MSG_BAD_CONTENT, name);
}

}  // namespace

std::uint16_t remap_cfg_code(std::uint16_t code) {
    // 1001 to 1018 become 101 to 118, and 1101 to 1127 become 201 to 227; a code in the gap, such
    // as 1019, gives 0.
    if ((code >= 1001 && code <= 1018) || (code >= 1101 && code <= 1127)) return static_cast<std::uint16_t>(code - 900);
    return 0;
}

Outcome convert_cfg(ConvContext& ctx, const std::string& name) {
    // Held until the file is committed or its work file is gone.
    DirectoryTurn turn;
    if (Outcome failed = take_turn_and_recover(ctx, turn).outcome) return failed;
    Step step(ctx, name, WORK_CFG);
    if (Outcome failed = step.begin()) return failed;
    for (const CfgSection& section : CFG_SECTIONS) {
        if (Outcome failed = convert_section(step.src, step.work.out(), section, name)) return step.fail_with(failed);
    }
    if (Outcome failed = step.end()) return failed;
    std::vector<CommitMember> set;
    set.push_back(step.commit_member());
    return commit_replacements(ctx, set);
}

}  // namespace qmconv
