// Fuzzes the conversion of a whole index set (seeds include negative
// counts with and without records behind them). The input holds the four
// files: three 16-bit little-endian lengths (IDX, USF, GPI; 0xFFFF for a
// missing file), the three files' bytes, and the rest as the GPD. A failed
// run leaves all four files as they were and no work file; a successful one
// replaces IDX, USF and GPI, leaves the GPD alone, and gives what a second
// run with another buffer size gives; with no bytes left the GPD is missing; a failed operation or buffer, chosen
// by the input, leaves every file with its old or its new bytes.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "converter/context.h"
#include "converter/frontend.h"
#include "converter/messages.h"
#include "fuzz_check.h"
#include "platform/alloc_faults.h"
#include "platform/fault_file_services.h"

using namespace fuzzcheck;

namespace {

// Spelled as a user's files may be; the converter finds them ignoring case.
const char* const SET_NAMES[4] = {"memo.idx", "MEMO.USF", "memo.gpi", "Memo.Gpd"};
constexpr std::uint16_t MISSING = 0xFFFF;

Files split(const std::string& input) {
    Files files;
    std::size_t at = 6;
    for (std::size_t i = 0; i < 3; ++i) {
        if (input.size() < 2 * i + 2) break;
        auto len = static_cast<std::uint16_t>(static_cast<unsigned char>(input[2 * i]) |
                                              (static_cast<unsigned char>(input[2 * i + 1]) << 8));
        if (len == MISSING) continue;
        std::size_t take = at < input.size() ? std::min<std::size_t>(len, input.size() - at) : 0;
        files[SET_NAMES[i]] = take ? input.substr(at, take) : std::string();
        at += take;
    }
    // With nothing left for it, the GPD is missing.
    if (at < input.size()) files[SET_NAMES[3]] = input.substr(at);
    return files;
}

Outcome convert(const Files& sources, std::uint32_t mode, std::size_t buffer_size, long fail_at = 0) {
    plat::MemoryFileServices mem;
    for (const auto& [name, bytes] : sources) mem.put(name, bytes, name == SET_NAMES[3] ? 0644 : mode);
    return run_tool(mem, fail_at, [&](plat::FileServices& fs, plat::Console& con) {
        ConvContext ctx(fs, con);
        ctx.buffer_size = buffer_size;
        return run_qmconv(ctx, {"memo.idx"});
    });
}

std::string abort_text() {
    plat::StringConsole con;
    print_message(con, MSG_ABORT);
    return con.text;
}

// The set's work files and the journal of its renames.
bool is_work_name(const std::string& name) {
    return name == "QMCV_IDX.$$$" || name == "QMCV_USF.$$$" || name == "QMCV_GPI.$$$" || name == "QMCV_SET.$$$";
}

// Each source name holds its old bytes or `converted`'s. The replaced ones
// are a leading part of IDX, USF, GPI (the order of the commit's renames);
// a run that exits with 0 replaced all three and printed nothing, any other
// ends its report with the abort message. No other file is left (but work
// files that a failed delete was to remove).
void require_old_or_new(const Outcome& o, const Files& sources, const Files* converted) {
    for (const auto& [name, bytes] : o.files) {
        require(sources.count(name) || (o.remove_failed && is_work_name(name)), "a work file was left");
    }
    int replaced = 0;
    bool gap = false;
    for (int i = 0; i < 4; ++i) {
        auto was = sources.find(SET_NAMES[i]);
        auto now = o.files.find(SET_NAMES[i]);
        if (was == sources.end()) {
            require(now == o.files.end(), "a file appeared under a source's name");
            continue;
        }
        require(now != o.files.end(), "a source vanished");
        if (now->second == was->second) {
            gap = true;
            continue;
        }
        require(converted != nullptr && i < 3 && now->second == converted->at(SET_NAMES[i]),
                "a source holds bytes that are neither its old nor its new ones");
        require(!gap, "a source was replaced although one renamed before it was not");
        ++replaced;
    }
    if (o.status == 0) {
        require(converted != nullptr && replaced == 3 && o.out.empty(), "a success did not replace the whole set silently");
        return;
    }
    require(o.status == 1, "a failed conversion did not exit with 1");
    require(ends_with(o.out, abort_text()), "a failure report does not end in the abort message");
}

// True when a member's record count is negative and bytes follow its head
// (IDX: header and block; USF and GPI: header and count): such a set is
// refused, never converted as empty.
bool negative_count_with_bytes_behind(const Files& sources) {
    const std::pair<const char*, std::size_t> heads[] = {{SET_NAMES[0], 214}, {SET_NAMES[1], 53}, {SET_NAMES[2], 53}};
    for (const auto& [name, head] : heads) {
        auto it = sources.find(name);
        if (it == sources.end() || it->second.size() <= head) continue;
        const auto count = static_cast<std::int16_t>(static_cast<unsigned char>(it->second[51]) |
                                                     (static_cast<unsigned char>(it->second[52]) << 8));
        if (count < 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Files sources = split(input);
    const std::uint64_t choice = digest(input);
    const std::uint32_t mode = (choice & 15) == 0 ? 0440 : 0640;

    Outcome first = convert(sources, mode, 16);
    const bool converted = first.status == 0;
    require(!converted || !negative_count_with_bytes_behind(sources), "a negative count with records behind converted");
    require_old_or_new(first, sources, converted ? &first.files : nullptr);
    if (!converted) require(first.files == sources, "a failed run changed a file");

    Outcome second = convert(sources, mode, plat::DEFAULT_STREAM_BUFFER);
    require(second.status == first.status && second.out == first.out && second.files == first.files,
            "two runs on the same input differ");

    const Files* result = converted ? &first.files : nullptr;
    Outcome faulted = convert(sources, mode, 16, 1 + static_cast<long>((choice >> 8) % first.operations));
    require_old_or_new(faulted, sources, result);

    plat::AllocFaults::requests = 0;
    convert(sources, mode, 16);
    const long requests = plat::AllocFaults::requests;
    if (requests > 0) {
        plat::AllocFaults::fail_in = 1 + static_cast<long>((choice >> 24) % requests);
        Outcome starved = convert(sources, mode, 16);
        plat::AllocFaults::fail_in = 0;
        require_old_or_new(starved, sources, nullptr);
        require(starved.files == sources, "a failed buffer changed a file");
    }
    return 0;
}
