// What a conversion's step came to. A step returns its failure
// (platform/failure.h) rather than printing it; the front end prints it,
// once, followed by MSG_ABORT.
#pragma once

#include <optional>
#include <utility>

#include "messages.h"
#include "platform/failure.h"

namespace qmconv {

using plat::Failure;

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
