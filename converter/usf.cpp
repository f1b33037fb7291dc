#include "usf.h"

#include <cstdint>

ConvStatus convert_usf(ConvContext& ctx, const std::string& usf_name, Replacement* done) {
    Step step(ctx, usf_name, WORK_USF);
    if (conv_failed(step.begin())) return CONV_FAILED;

    std::uint8_t count_bytes[2];
    if (!read_exact(step.src, count_bytes, sizeof count_bytes)) return step.fail(MSG_BAD_CONTENT);
    if (!step.work.write(count_bytes, sizeof count_bytes)) return step.fail(MSG_WRITE_FAILED);
    auto count = static_cast<std::int16_t>(count_bytes[0] | (count_bytes[1] << 8));

    // The records are copied unchanged; bytes after the last one are dropped.
    if (count > 0 && conv_failed(step.copy(static_cast<std::uint64_t>(count) * USF_RECORD_SIZE)))
        return CONV_FAILED;

    if (conv_failed(step.end())) return CONV_FAILED;
    if (done != nullptr) *done = replacement_of(step);
    return CONV_OK;
}
