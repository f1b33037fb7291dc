// qmwide's messages: one Shift_JIS text each, printed in one place.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace qmwide {

// A message is one Shift_JIS text, printed as a line ending in LF, in the
// console's encoding. A text holding "%s" shows the file's name there.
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
extern const WideMessage WMSG_NOT_SHIFT_JIS;
extern const WideMessage WMSG_REPLACE_FAILED;
extern const WideMessage WMSG_READ_FAILED;
// An edit saved while the source was being replaced stayed under the work
// file's name, beside the source.
extern const WideMessage WMSG_EDIT_KEPT;
// A dry run's one line when the real run would widen and replace the
// text, with the file's name.
extern const WideMessage WMSG_WOULD_WIDEN;
// A run with -c could not write the widened text to standard output.
extern const WideMessage WMSG_STDOUT_WRITE_FAILED;
// The run waits for another run in the directory to end.
extern const WideMessage WMSG_LOCK_WAIT;

void print_wide_message(plat::Console& con, const WideMessage& msg, std::string_view name = {});

// The lines that say more than a catalogue text can (ASCII, the file's name
// as the console shows it), on the console of qmwide's notes: "qmwide: ",
// the name, ": " and `what`.
void print_wide_note(plat::Console& con, std::string_view name, const std::string& what);

}  // namespace qmwide
