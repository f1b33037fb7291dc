// qmwide's messages (platform/message.h): one Shift_JIS text each,
// printed in one place.
#pragma once

#include "platform/console.h"
#include "platform/message.h"

namespace qmwide {

using plat::Message;
using plat::print_message;

extern const Message WMSG_NO_FILE_NAME;
extern const Message WMSG_TOO_MANY_PARAMS;
extern const Message WMSG_SOURCE_OPEN_FAILED;
extern const Message WMSG_WORKFILE_CREATE_FAILED;
extern const Message WMSG_CANNOT_WRITE;
extern const Message WMSG_EOF_AFTER_LEAD_BYTE;
extern const Message WMSG_WIDEN_FAILED;
extern const Message WMSG_NOT_SHIFT_JIS;
extern const Message WMSG_REPLACE_FAILED;
extern const Message WMSG_READ_FAILED;
// An edit saved while the source was being replaced stayed under the work
// file's name, beside the source.
extern const Message WMSG_EDIT_KEPT;
// A dry run's one line when the real run would widen and replace the
// text, with the file's name.
extern const Message WMSG_WOULD_WIDEN;
// A run with -c could not write the widened text to standard output.
extern const Message WMSG_STDOUT_WRITE_FAILED;
// The run waits for another run in the directory to end.
extern const Message WMSG_LOCK_WAIT;

}  // namespace qmwide
