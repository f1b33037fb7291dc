// qmwide: rewrites a Shift_JIS text with every half-width character
// widened, through the work file "tmpfile.$$$" in the source's directory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "platform/file_services.h"

// A message is one Shift_JIS text, printed as a line ending in LF, in the
// console's encoding.
struct WideMessage {
    const char* text;
};

extern const WideMessage WMSG_NO_FILE_NAME;
extern const WideMessage WMSG_TOO_MANY_PARAMS;
extern const WideMessage WMSG_SOURCE_OPEN_FAILED;
extern const WideMessage WMSG_WORKFILE_CREATE_FAILED;
extern const WideMessage WMSG_CANNOT_WRITE;
extern const WideMessage WMSG_EOF_AFTER_LEAD_BYTE;
extern const WideMessage WMSG_WIDEN_FAILED;
extern const WideMessage WMSG_REPLACE_FAILED;
extern const WideMessage WMSG_READ_FAILED;

void print_wide_message(plat::Console& con, const WideMessage& msg);

// Exit statuses.
constexpr int EXIT_WIDENED = 0;
constexpr int EXIT_NOT_WIDENED = 1;  // the rewrite failed; the source is as it was
constexpr int EXIT_BAD_ARGS = 2;     // no file name, or more than one

inline constexpr char WORK_FILE_NAME[] = "tmpfile.$$$";

// The work file's name: the source's drive part ("X:") and its whole
// directory part, up to its last separator, then "tmpfile.$$$". A '/' always
// separates; a '\' only where it stands as a character of its own, not as
// the trail byte of a two-byte character.
std::string build_work_name(const std::string& source);

// How the text ended.
enum class [[nodiscard]] WidenEnd {
    text_end,        // the end of the file or a Ctrl-Z: everything was written
    eof_after_lead,  // the text ended right after a lead byte
    no_full_width,   // a byte with no full-width form
    read_failed,
    write_failed,
};

// Copies the text of `in` into `out`, widening every half-width character,
// dropping every CR, ending at the first Ctrl-Z and putting a CR before every
// LF. Works on whole buffers; `out` needs a buffer of at least two bytes.
// Leaves the last bytes in `out`'s buffer.
WidenEnd widen_text(plat::InStream& in, plat::OutStream& out);

// The source is read through a buffer of this size and the work file
// written through one twice as large: larger buffers save system calls,
// and these keep the whole process under 4 MiB.
constexpr std::size_t WIDE_STREAM_BUFFER = 256 * 1024;

// Runs qmwide on its arguments (the program's name not included) with
// stream buffers of `buffer_size` bytes; returns the exit status. --help or
// --version as the sole argument shows the usage text or the version; a
// first "--" is dropped.
int run_qmwide(plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& command_line,
               std::size_t buffer_size = WIDE_STREAM_BUFFER);

// Sets the console's encoding from the locale and runs qmwide.
int qmwide_main(int argc, char** argv);
