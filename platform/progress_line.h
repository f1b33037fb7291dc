// The line a run over a list of files draws on a terminal while it works:
// how many files of the list are done and how many of them failed, redrawn
// in place at most a few times a second, and wiped before any other line is
// written and at the end. Where standard error is no terminal nothing is
// drawn.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/console.h"

namespace plat {

class ProgressLine {
public:
    // Draws on `con` when `shown`; `program` begins the line.
    ProgressLine(Console& con, const char* program, bool shown) : con_(con), program_(program), shown_(shown) {}
    ~ProgressLine() { wipe(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` files of the list finished, `failed` of them failed: redrawn
    // when the last drawing is old enough.
    void update(std::uint64_t done, std::uint64_t failed);
    // Whether update() would draw now: for a caller with work to do first.
    bool due() const;
    // Takes the line off the terminal, so that the next line written starts
    // on a clean one; the next update draws it again.
    void wipe();

private:
    Console& con_;
    const char* program_;
    const bool shown_;
    std::size_t drawn_ = 0;  // the width of the line on the terminal, 0 for none
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace plat
