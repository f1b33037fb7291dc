// The widening loop: a whole text from one stream into another, through
// the kernel the processor's features pick.
#pragma once

#include <cstdint>

#include "platform/byte_stream.h"

namespace qmwide {

// How the text ended.
// (clang-format takes the attribute for the start of a braced list)
// clang-format off
enum class [[nodiscard]] WidenEnd {
    text_end,        // the end of the file or a Ctrl-Z: everything was written
    eof_after_lead,  // the text ended right after a lead byte
    no_full_width,   // a byte with no full-width form
    not_shift_jis,   // the text is plainly UTF-8 (utf8_guard.h), whatever else it holds
    read_failed,
    write_failed,
};
// clang-format on

// Where a text stopped, for the lines that point at it (offsets count the
// source's bytes from 0, CRs included, as the kernels see them).
struct WidenReport {
    // no_full_width: the offset of the byte without a full-width form, and the byte.
    std::uint64_t stop_at = 0;
    std::uint8_t byte = 0;
    // text_end at a Ctrl-Z that bytes other than Ctrl-Z follow: its offset
    // and how many bytes follow it (all read, up to the end of the file).
    bool bytes_after_mark = false;
    std::uint64_t mark_at = 0;
    std::uint64_t after_mark = 0;
};

// Copies the text of `in` into `out`, widening every half-width character,
// dropping every CR, ending at the first Ctrl-Z and putting a CR before every
// LF. Works on whole buffers; `out` needs a buffer of at least two bytes.
// Leaves the last bytes in `out`'s buffer. A text that Utf8Guard refuses
// ends in not_shift_jis, decided at its end: when a byte without a
// full-width form or a lead byte at the end would end the run, the rest of
// the text is read through the guard so that the message says what the
// text is. With `report`, a text that ends at a Ctrl-Z is read to its end
// to see what follows the mark, and `report` says where the text stopped.
WidenEnd widen_text(plat::InStream& in, plat::OutStream& out, WidenReport* report = nullptr);

// The line (from 1) that the byte at `offset` of `in` stands on: one more
// than the LFs before it, counted by reading `in` again from its start.
// For the failure path only, where the widening is over: the kernels
// count no lines. False where `in` cannot go back (a pipe) or a read fails.
bool line_of(plat::InStream& in, std::uint64_t offset, std::uint64_t& line);

}  // namespace qmwide
