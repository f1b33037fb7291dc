#include "widen_text.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernel.h"
#include "utf8_guard.h"

namespace qmwide {

namespace {

constexpr std::uint8_t CTRL_Z = 0x1A;
// The least input a pass of the kernel takes while the output buffer has room.
constexpr std::size_t MIN_PIECE = 4096;

// Reads the rest of the text, up to its first Ctrl-Z, through the guard
// alone, and stops as soon as the guard has seen enough; false on a read
// error.
bool guard_rest(plat::InStream& in, Utf8Guard& guard) {
    while (guard.looking()) {
        std::size_t avail = 0;
        const std::uint8_t* const p = in.peek(avail);
        if (avail == 0) return !in.failed();
        const auto* const ctrl_z = static_cast<const std::uint8_t*>(std::memchr(p, CTRL_Z, avail));
        guard.look(p, ctrl_z != nullptr ? ctrl_z : p + avail);
        if (ctrl_z != nullptr) return true;
        in.skip(avail);
    }
    return true;
}

// The bytes after the Ctrl-Z at the position of `in`, read to the end of
// the file: none but Ctrl-Z (padding) gives no report.
void look_after_mark(plat::InStream& in, WidenReport& report) {
    const std::uint64_t mark_at = in.position();
    if (in.get() != CTRL_Z) return;
    bool only_padding = true;
    for (;;) {
        std::size_t avail = 0;
        const std::uint8_t* const p = in.peek(avail);
        if (avail == 0) break;
        if (only_padding) only_padding = std::all_of(p, p + avail, [](std::uint8_t c) { return c == CTRL_Z; });
        in.skip(avail);
    }
    if (only_padding || in.failed()) return;
    report.bytes_after_mark = true;
    report.mark_at = mark_at;
    report.after_mark = in.position() - mark_at - 1;
}

// How a text that was read to its end ends, once the guard has seen it all.
WidenEnd judged(WidenEnd end, const Utf8Guard& guard) { return guard.refuses() ? WidenEnd::not_shift_jis : end; }

}  // namespace

WidenEnd widen_text(plat::InStream& in, plat::OutStream& out, WidenReport* report) {
    const std::size_t chunk_max = std::max<std::size_t>(out.buffer_size() / 2, 1);
    const WidenKernelFn kernel = chosen_widen_kernel_fn();
    Utf8Guard guard;
    bool after_lead = false;
    for (;;) {
        std::size_t avail = 0;
        const std::uint8_t* const p = in.peek(avail);
        if (avail == 0) break;
        std::size_t take = std::min(avail, chunk_max);
        // What the output buffer has left is filled before it is handed
        // over, so that its writes are whole buffers; a rest too small to be
        // worth a pass of the kernel goes with it.
        if (out.room() / 2 >= MIN_PIECE) take = std::min(take, out.room() / 2);
        std::uint8_t* const o = out.reserve(2 * take);
        if (o == nullptr) return WidenEnd::write_failed;
        const WidenStep step = kernel(p, p + take, o, after_lead);
        assert(step.in >= p && step.in <= p + take && step.out >= o && step.out <= o + 2 * take);
        guard.look(p, step.in);
        out.advance(static_cast<std::size_t>(step.out - o));
        in.skip(static_cast<std::size_t>(step.in - p));
        after_lead = step.after_lead;
        if (step.scan == WidenScan::no_full_width) {
            // The kernel stopped at the byte: where it stands costs nothing
            // while the text widens.
            if (report != nullptr) {
                report->stop_at = in.position();
                report->byte = *step.in;
            }
            if (!guard_rest(in, guard)) return WidenEnd::no_full_width;
            return judged(WidenEnd::no_full_width, guard);
        }
        if (step.scan == WidenScan::text_end) {
            const WidenEnd end = judged(after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end, guard);
            if (end == WidenEnd::text_end && report != nullptr) look_after_mark(in, *report);
            return end;
        }
    }
    if (in.failed()) return WidenEnd::read_failed;
    return judged(after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end, guard);
}

bool line_of(plat::InStream& in, std::uint64_t offset, std::uint64_t& line) {
    if (!in.seek_set(0)) return false;
    std::uint64_t lines = 1;
    std::uint64_t left = offset;
    while (left > 0) {
        std::size_t avail = 0;
        const std::uint8_t* const p = in.peek(avail);
        if (avail == 0) return false;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, left));
        lines += static_cast<std::uint64_t>(std::count(p, p + take, std::uint8_t{0x0A}));
        in.skip(take);
        left -= take;
    }
    line = lines;
    return true;
}

}  // namespace qmwide
