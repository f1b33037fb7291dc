#include "step.h"

#include <algorithm>

#include "header_layout.h"
#include "little_endian.h"
#include "names.h"
#include "record_count.h"
#include "version_header.h"

namespace qmconv {

plat::StreamOpen open_data_file(ConvContext& ctx, plat::InStream& in, const std::string& disk_name,
                                std::size_t buffer_size, plat::FileInfo* info) {
    return in.open(ctx.fs, disk_name, buffer_size, info);
}

Failure open_failure(plat::StreamOpen result, const Message& open_failed, const std::string& name, int error) {
    if (result == plat::StreamOpen::no_memory) return Failure(MSG_NO_MEMORY);
    if (result == plat::StreamOpen::no_space) return Failure(MSG_WRITE_FAILED);
    return Failure(open_failed, name, error);
}

Outcome Step::begin() {
    if (!resolve_typed_name(ctx, name, typed_spelling(name, ctx.typed_name), source.name))
        return Failure(MSG_OPEN_FAILED, name, ctx.fs.last_error());
    // Opened once: the descriptor whose header is checked is the one
    // converted, and its identity the one the replacement checks, so a
    // file saved under the name meanwhile is never taken for this one.
    const plat::StreamOpen opened = open_data_file(ctx, src, source.name, ctx.buffer_size, &source.info);
    if (opened != plat::StreamOpen::ok) return open_failure(opened, MSG_OPEN_FAILED, name, ctx.fs.last_error());
    if (digests) src.digest_from_start();
    if (Outcome failed = check_version_header(src, name)) {
        src.close();
        return failed;
    }
    if (!src.read_attributes(source.attrs)) {
        src.close();
        return Failure(MSG_OPEN_FAILED, name);
    }
    const plat::StreamOpen created = ctx.dry_run ? work.create_for_dry_run(ctx.fs, work_name, ctx.buffer_size)
                                                 : work.create(ctx.fs, work_name, ctx.buffer_size);
    if (created != plat::StreamOpen::ok) {
        src.close();
        return open_failure(created, MSG_WORKFILE_OPEN_FAILED, {}, ctx.fs.last_error());
    }
    if (digests) work.out().digest_from_start();
    if (!work.out().write(reinterpret_cast<const std::uint8_t*>(SIGNATURE_V300), HEADER_SIZE))
        return fail(MSG_WRITE_FAILED);
    return Outcome::success();
}

void Step::discard() {
    src.close();
    work.discard();
}

Failure Step::fail(const Message& report) {
    discard();
    return Failure(report, name);
}

Outcome Step::fail_with(Outcome failed) {
    discard();
    return failed;
}

Outcome Step::end(bool sync_behind) {
    // The bytes after the last record, which the conversion drops, are in
    // the file as read all the same.
    if (digests && !src.finish_digest(source_digest)) return fail(MSG_BAD_CONTENT);
    src.close();
    // After the last write, which would set the modification time anew.
    if (ctx.preserve_times) work.out().keep_times(plat::FileTimes{source.info.atime_ns, source.info.mtime_ns});
    switch (work.finish(&source.attrs, finished_work, sync_behind)) {
    case plat::OutStream::Finish::ok:
        // Every byte was handed over by now: the digest is whole.
        if (digests) work_digest = work.out().digest();
        return Outcome::success();
    case plat::OutStream::Finish::write_failed:
        return fail(MSG_WRITE_FAILED);
    case plat::OutStream::Finish::attributes_refused:
        return fail(MSG_REPLACE_FAILED);
    }
    return fail(MSG_WRITE_FAILED);
}

bool Step::read_rest_ahead() {
    std::size_t buffered = 0;
    (void)src.peek(buffered);
    if (src.position() + buffered >= source.info.size) return true;
    return src.read_ahead();
}

Outcome Step::copy(std::uint64_t count) {
    // The records follow in order to the end: read them ahead.
    if (!read_rest_ahead()) return fail_with(Failure(MSG_NO_MEMORY));
    if (Outcome failed = copy_bytes(src, work.out(), count, name)) return fail_with(failed);
    return Outcome::success();
}

Outcome Step::copy_counted_head(std::uint8_t* head, std::size_t head_size, std::int16_t& count) {
    if (!read_exact(src, head, head_size)) return fail(MSG_BAD_CONTENT);
    if (!work.out().write(head, head_size)) return fail(MSG_WRITE_FAILED);
    count = load_i16(head);
    // Tested after the head is read, so that what is left in src is what lies behind it.
    if (negative_count_hides_records(count, src)) return fail(MSG_BAD_CONTENT);
    return Outcome::success();
}

bool read_exact(plat::InStream& in, std::uint8_t* dst, std::size_t n) { return in.read(dst, n) == n; }

Outcome copy_bytes(plat::InStream& in, plat::OutStream& out, std::uint64_t count, const std::string& name) {
    while (count > 0) {
        std::size_t avail = 0;
        const std::uint8_t* p = in.peek(avail);
        if (avail == 0) return Failure(MSG_BAD_CONTENT, name);
        // The smaller value is chosen in 64 bits, before narrowing, so a large count is not cut
        // off. With 16 bytes available each time, a count of 40 goes as 16, 16 and 8.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, count));
        if (!out.write(p, take)) return Failure(MSG_WRITE_FAILED);
        in.skip(take);
        count -= take;
    }
    return Outcome::success();
}

}  // namespace qmconv
