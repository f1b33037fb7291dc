// The widening loop: a whole text from one stream into another, through
// the kernel the processor's features pick.
#pragma once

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

// Copies the text of `in` into `out`, widening every half-width character,
// dropping every CR, ending at the first Ctrl-Z and putting a CR before every
// LF. Works on whole buffers; `out` needs a buffer of at least two bytes.
// Leaves the last bytes in `out`'s buffer. A text that Utf8Guard refuses
// ends in not_shift_jis, decided at its end: when a byte without a
// full-width form or a lead byte at the end would end the run, the rest of
// the text is read through the guard so that the message says what the
// text is.
WidenEnd widen_text(plat::InStream& in, plat::OutStream& out);

}  // namespace qmwide
