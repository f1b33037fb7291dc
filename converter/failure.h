// Why a conversion stopped: a catalogue message and the name it shows. A
// step returns its failure rather than printing it; the front end prints
// it, once, followed by MSG_ABORT.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "messages.h"

namespace qmconv {

struct [[nodiscard]] Failure {
    // A message that names no file.
    explicit Failure(const Message& msg) : message(&msg) {}
    Failure(const Message& msg, std::string shown_name) : message(&msg), name(std::move(shown_name)) {}
    // With a line that says why, printed on standard error after the
    // message: "qmconv: ", `why_name` as the console shows it, `why_text`.
    Failure(const Message& msg, std::string shown_name, std::string why_name, const char* why_text)
        : message(&msg), name(std::move(shown_name)), detail_name(std::move(why_name)), detail_text(why_text) {}
    // A failed open, with the error number that says why.
    Failure(const Message& msg, std::string shown_name, int open_error)
        : message(&msg), name(std::move(shown_name)), cause(open_error) {}

    const Message* message;
    std::string name;  // as the message shows it
    std::string detail_name;
    const char* detail_text = nullptr;  // ASCII; null for no such line
    // Why an open failed, or 0; the limit on open files is said beside
    // the message (plat::open_limit_line).
    int cause = 0;
};

// What a step came to: success, or the failure that stopped it.
class [[nodiscard]] Outcome {
public:
    static Outcome success() { return Outcome(); }
    // The success of an index set's conversion that found the set half
    // replaced by a stopped run and finished it from its journal.
    static Outcome set_finished() {
        Outcome done;
        done.finished_set_ = true;
        return done;
    }
    Outcome(Failure failure) : failure_(std::move(failure)) {}

    bool failed() const { return failure_.has_value(); }
    bool finished_set() const { return finished_set_; }
    // So that `if (Outcome failed = step()) return failed;` passes a failure on.
    explicit operator bool() const { return failed(); }
    // Only of a failed outcome.
    const Failure& failure() const { return *failure_; }

private:
    Outcome() = default;

    std::optional<Failure> failure_;
    bool finished_set_ = false;
};

}  // namespace qmconv
