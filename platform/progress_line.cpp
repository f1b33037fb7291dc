#include "platform/progress_line.h"

#include <string>

namespace plat {

namespace {

// Four drawings a second: enough to show it moving, too few to cost.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);

}  // namespace

bool ProgressLine::due() const {
    return shown_ && (last_ == std::chrono::steady_clock::time_point{} ||
                      std::chrono::steady_clock::now() - last_ >= REDRAW_EVERY);
}

void ProgressLine::update(std::uint64_t done, std::uint64_t failed) {
    if (!due()) return;
    last_ = std::chrono::steady_clock::now();
    std::string line = std::string(program_) + ": " + std::to_string(done) + (done == 1 ? " file" : " files") +
                       " of the list done, " + std::to_string(failed) + " failed";
    // Spaces over what a longer line left.
    const std::size_t width = line.size();
    if (width < drawn_) line.append(drawn_ - width, ' ');
    con_.write("\r" + line);
    drawn_ = width;
}

void ProgressLine::wipe() {
    if (!shown_ || drawn_ == 0) return;
    std::string blank(drawn_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    con_.write(blank);
    drawn_ = 0;
}

}  // namespace plat
