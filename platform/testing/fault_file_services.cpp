#include "platform/testing/fault_file_services.h"

namespace plat {

bool FaultFileServices::fails(const char* name) {
    ++count_;
    log_.emplace_back(name);
    injected_ = !(fail_at_ == 0 || count_ < fail_at_ || (count_ > fail_at_ && !fail_onwards_));
    if (!injected_) return false;
    if (count_ == fail_at_) failed_op_ = name;
    return true;
}

long FaultFileServices::write(int h, const void* buf, std::size_t n) {
    if (fails("write")) {
        // A full disk takes part of the data and then refuses the rest; a
        // stopped machine takes nothing after the stop.
        if (count_ == fail_at_) ForwardingFileServices::write(h, buf, n / 2);
        return -1;
    }
    return ForwardingFileServices::write(h, buf, n);
}

bool FaultFileServices::close(int h) {
    // The descriptor is gone all the same; only the result is bad.
    const bool failed = fails("close");
    const bool closed = ForwardingFileServices::close(h);
    return !failed && closed;
}

bool FaultFileServices::unlock_dir(int lock) {
    // The lock is released all the same; only the result is bad.
    const bool failed = fails("unlock_dir");
    const bool unlocked = ForwardingFileServices::unlock_dir(lock);
    return !failed && unlocked;
}

}  // namespace plat
