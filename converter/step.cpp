#include "step.h"

#include <algorithm>

#include "little_endian.h"
#include "report.h"
#include "version_header.h"

namespace qmconv {

plat::StreamOpen open_data_file(ConvContext& ctx, plat::InStream& in, const std::string& disk_name,
                                std::size_t buffer_size, plat::FileInfo* info) {
    return in.open(ctx.fs, disk_name, buffer_size, info);
}

ConvStatus Step::begin() {
    if (conv_failed(check_version_header(ctx, name, &source.name))) return CONV_FAILED;
    const plat::StreamOpen opened = open_data_file(ctx, src, source.name, ctx.buffer_size, &source.info);
    if (opened != plat::StreamOpen::ok) return report_open_failure(ctx, opened, MSG_OPEN_FAILED, name);
    if (!src.read_attributes(source.attrs)) {
        src.close();
        return report_failure(ctx, MSG_OPEN_FAILED, name);
    }
    const plat::StreamOpen created = work.create(ctx.fs, work_name, ctx.buffer_size);
    if (created != plat::StreamOpen::ok) {
        src.close();
        return report_open_failure(ctx, created, MSG_WORKFILE_OPEN_FAILED);
    }
    if (!work.out().write(reinterpret_cast<const std::uint8_t*>(SIGNATURE_V300), HEADER_SIZE))
        return fail(MSG_WRITE_FAILED);
    // The header check has shown the source holds 51 bytes; a seek that
    // fails all the same would make the header pass for the body.
    if (!src.seek_set(HEADER_SIZE)) return fail(MSG_BAD_CONTENT);
    return CONV_OK;
}

void Step::discard() {
    src.close();
    work.discard();
}

ConvStatus Step::fail(const Message& msg) {
    discard();
    return report_failure(ctx, msg, name);
}

ConvStatus Step::fail_quietly() {
    discard();
    return CONV_FAILED;
}

ConvStatus Step::end() {
    src.close();
    switch (work.finish(&source.attrs, finished)) {
    case plat::OutStream::Finish::ok:
        return CONV_OK;
    case plat::OutStream::Finish::write_failed:
        return fail(MSG_WRITE_FAILED);
    case plat::OutStream::Finish::attributes_refused:
        return fail(MSG_REPLACE_FAILED);
    }
    return fail(MSG_WRITE_FAILED);
}

ConvStatus Step::copy(std::uint64_t count) {
    if (conv_failed(copy_bytes(ctx, src, work.out(), count, name))) return fail_quietly();
    return CONV_OK;
}

ConvStatus Step::copy_counted_head(std::uint8_t* head, std::size_t head_size, std::int16_t& count) {
    if (!read_exact(src, head, head_size)) return fail(MSG_BAD_CONTENT);
    if (!work.out().write(head, head_size)) return fail(MSG_WRITE_FAILED);
    count = load_i16(head);
    return CONV_OK;
}

bool read_exact(plat::InStream& in, std::uint8_t* dst, std::size_t n) { return in.read(dst, n) == n; }

ConvStatus copy_bytes(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, std::uint64_t count,
                      const std::string& name) {
    while (count > 0) {
        std::size_t avail = 0;
        const std::uint8_t* p = in.peek(avail);
        if (avail == 0) return report_failure(ctx, MSG_BAD_CONTENT, name);
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, count));
        if (!out.write(p, take)) return report_failure(ctx, MSG_WRITE_FAILED);
        in.skip(take);
        count -= take;
    }
    return CONV_OK;
}

}  // namespace qmconv
