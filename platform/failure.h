// Why a run stopped: a catalogue message and the name it shows, as a value.
// The tools' steps return it rather than print it; each tool's front end
// prints it, once, with print_failure().
#pragma once

#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/message.h"

namespace plat {

struct [[nodiscard]] Failure {
    // A message that names no file.
    explicit Failure(const Message& msg) : message(&msg) {}
    Failure(const Message& msg, std::string shown_name) : message(&msg), name(std::move(shown_name)) {}
    // With a line that says why, printed on standard error after the
    // message: the program's name and ": ", `why_name` as the console shows
    // it, `why_text` (ASCII).
    Failure(const Message& msg, std::string shown_name, std::string why_name, std::string why_text)
        : message(&msg),
          name(std::move(shown_name)),
          detail_name(std::move(why_name)),
          detail_text(std::move(why_text)) {}
    // A failed open, with the error number that says why.
    Failure(const Message& msg, std::string shown_name, int open_error)
        : message(&msg), name(std::move(shown_name)), cause(open_error) {}

    const Message* message;
    // As the message shows it; a message without "%s" shows none, and the
    // line on the limit on open files names it all the same.
    std::string name;
    std::string detail_name;
    std::string detail_text;  // empty for no such line
    // Why an open failed, or 0; the limit on open files is said beside
    // the message (open_limit_line, start_up.h).
    int cause = 0;
};

// Prints `failure` as `program` reports it: the message with its name on
// `con`, the line that names the limit on open files where that was the
// cause (on `con` too), then the line that says why on `err`, where there is
// one: "qmconv: ", the name, the text.
void print_failure(const char* program, Console& con, Console& err, const Failure& failure);

}  // namespace plat
