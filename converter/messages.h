// The converter's message catalogue (platform/message.h): Shift_JIS texts,
// written in the console's encoding (byte for byte on a Shift_JIS console).
#pragma once

#include "platform/console.h"
#include "platform/message.h"

namespace qmconv {

using plat::Message;
using plat::print_message;

extern const Message MSG_TOO_MANY_PARAMS;
extern const Message MSG_BAD_FILE_NAME;
extern const Message MSG_OPEN_FAILED;
extern const Message MSG_WORKFILE_OPEN_FAILED;
extern const Message MSG_NO_MEMORY;
extern const Message MSG_BAD_CONTENT;
extern const Message MSG_WRITE_FAILED;
extern const Message MSG_IMAGE_OPEN_FAILED;
extern const Message MSG_BAD_IMAGE_CONTENT;
extern const Message MSG_ALREADY_V300;
extern const Message MSG_NOT_CONVERTIBLE;
extern const Message MSG_ABORT;
extern const Message MSG_REPLACE_FAILED;
// An edit saved while the file was being replaced stayed under the work
// name the message shows.
extern const Message MSG_EDIT_KEPT;
// A dry run's one line when the real run would convert the file, or would
// finish the interrupted set it names and be done.
extern const Message MSG_WOULD_CONVERT;
extern const Message MSG_WOULD_FINISH_SET;
// The run waits for another run in the directory to end.
extern const Message MSG_LOCK_WAIT;

}  // namespace qmconv
