#include "index_set.h"

#include <cstdint>

#include "gpi.h"
#include "record_count.h"
#include "usf.h"

std::string companion_name(const std::string& name, const char* ext) {
    std::size_t dot = name.find('.');
    std::string companion = dot == std::string::npos ? name + '.' : name.substr(0, dot + 1);
    return companion + ext;
}

ConvStatus convert_idx(ConvContext& ctx, const std::string& idx_name, Replacement* done) {
    plat::Buffer block;
    if (!block.obtain(IDX_BLOCK_SIZE)) return report_failure(ctx, MSG_NO_MEMORY);
    Step step(ctx, idx_name, WORK_IDX);
    if (conv_failed(step.begin())) return CONV_FAILED;

    std::int16_t count = 0;
    if (conv_failed(step.copy_counted_head(block.data(), IDX_BLOCK_SIZE, count))) return CONV_FAILED;
    if (negative_count_hides_records(count, step.src)) return step.fail(MSG_BAD_CONTENT);

    // The records are copied unchanged; bytes after the last one are dropped.
    if (count > 0 && conv_failed(step.copy(static_cast<std::uint64_t>(count) * IDX_RECORD_SIZE)))
        return CONV_FAILED;

    if (conv_failed(step.end())) return CONV_FAILED;
    if (done != nullptr) *done = replacement_of(step);
    return CONV_OK;
}

ConvStatus convert_index_set(ConvContext& ctx, const std::string& idx_name) {
    // Held until the set is committed or its work files are gone.
    WorkLock lock(ctx);
    if (!lock.held) return report_failure(ctx, MSG_WORKFILE_OPEN_FAILED);

    Replacement idx;
    Replacement usf;
    Replacement gpi;
    if (conv_failed(convert_idx(ctx, idx_name, &idx))) return CONV_FAILED;

    if (conv_failed(convert_usf(ctx, companion_name(idx_name, "USF"), &usf))) {
        delete_work_file(ctx, WORK_IDX);
        return CONV_FAILED;
    }
    if (conv_failed(convert_gpi(ctx, companion_name(idx_name, "GPI"), &gpi))) {
        delete_work_file(ctx, WORK_IDX);
        delete_work_file(ctx, WORK_USF);
        return CONV_FAILED;
    }
    return commit_replacements(ctx, {idx, usf, gpi});
}
