// Fuzzes the header check and the CFG conversion: the input is the file.
// A run that fails leaves the source as it was and no work file; a run that
// succeeds gives the same file as a second run with another buffer size; a
// failed file operation or buffer, chosen by the input, loses nothing.
#include <cstddef>
#include <cstdint>

#include "converter/context.h"
#include "converter/frontend.h"
#include "converter/messages.h"
#include "fuzz_check.h"
#include "platform/alloc_faults.h"
#include "platform/fault_file_services.h"

using namespace fuzzcheck;

namespace {

const char DISK_NAME[] = "memo.cfg";

Outcome convert(const std::string& input, std::uint32_t mode, std::size_t buffer_size, long fail_at = 0) {
    plat::MemoryFileServices mem;
    mem.put(DISK_NAME, input, mode);
    return run_tool(mem, fail_at, [&](plat::FileServices& fs, plat::Console& con) {
        ConvContext ctx(fs, con);
        ctx.buffer_size = buffer_size;
        return run_qmconv(ctx, {"memo.cfg"});
    });
}

std::string abort_text() {
    plat::StringConsole con;
    print_message(con, MSG_ABORT);
    return con.text;
}

// Either the run succeeded silently and the source holds `converted`, or it
// failed with a report ending in the abort message and the source holds its
// old bytes. No other file is left (but the work file that a failed delete
// was to remove).
void require_old_or_new(const Outcome& o, const std::string& input, const std::string* converted) {
    require(o.files.count(DISK_NAME), "the source vanished");
    require(o.files.size() == 1 || (o.remove_failed && o.files.size() == 2 && o.files.count("QMCV_CFG.$$$")),
            "a work file was left");
    const std::string& now = o.files.at(DISK_NAME);
    if (o.status == 0) {
        require(converted != nullptr && now == *converted, "a success left other bytes than the conversion's");
        require(o.out.empty(), "a success printed something");
        return;
    }
    require(now == input, "the source changed although the run failed");
    require(o.status == 1, "a failed conversion did not exit with 1");
    require(ends_with(o.out, abort_text()), "a failure report does not end in the abort message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::uint64_t choice = digest(input);
    const std::uint32_t mode = (choice & 7) == 0 ? 0440 : 0640;

    Outcome first = convert(input, mode, 16);
    const bool converted = first.status == 0;
    require_old_or_new(first, input, converted ? &first.files.at(DISK_NAME) : nullptr);
    if (converted) {
        const std::string& out = first.files.at(DISK_NAME);
        require(out != input, "a success left the source as it was");
        require(out.compare(0, 50, "Orvalis Paperwork Desk QUILMERA Version 3.00      ") == 0, "output without the new header");
    }

    Outcome second = convert(input, mode, plat::DEFAULT_STREAM_BUFFER);
    require(second.status == first.status && second.out == first.out && second.files == first.files,
            "two runs on the same input differ");

    // One failed file operation, then one failed buffer.
    const std::string* result = converted ? &first.files.at(DISK_NAME) : nullptr;
    Outcome faulted = convert(input, mode, 16, 1 + static_cast<long>((choice >> 8) % first.operations));
    require_old_or_new(faulted, input, result);

    plat::AllocFaults::requests = 0;
    convert(input, mode, 16);
    const long requests = plat::AllocFaults::requests;
    if (requests > 0) {
        plat::AllocFaults::fail_in = 1 + static_cast<long>((choice >> 24) % requests);
        Outcome starved = convert(input, mode, 16);
        plat::AllocFaults::fail_in = 0;
        require_old_or_new(starved, input, nullptr);
    }
    return 0;
}
