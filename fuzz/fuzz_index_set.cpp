// Fuzzes the conversion of a whole index set (seeds include negative
// counts with and without records behind them). The input holds the four
// files: three 16-bit little-endian lengths (IDX, USF, GPI; 0xFFFF for a
// missing file), the three files' bytes, and the rest as the GPD. A failed
// run leaves all four files as they were and no work file; a successful one
// replaces IDX, USF and GPI, leaves the GPD alone, and gives what a second
// run with another buffer size gives; with no bytes left the GPD is missing; a failed operation or buffer, chosen
// by the input, leaves every file with its old or its new bytes. The input
// also chooses a journal to lie beside the set: one of ours that shows the
// set finished (the run then succeeds without a change), the same torn (it is
// dropped and the run converts), or another user's (it is left, and the set
// cannot be committed).
#include <cstddef>
#include <cstdint>
#include <utility>

#include "converter/context.h"
#include "converter/frontend.h"
#include "converter/messages.h"
#include "converter/set_journal.h"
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

// `machine`, when given, is where the run happens and what it leaves.
Outcome convert(const Files& sources, std::uint32_t mode, std::size_t buffer_size, long fail_at = 0,
                plat::MemoryFileServices* machine = nullptr) {
    plat::MemoryFileServices own;
    plat::MemoryFileServices& mem = machine != nullptr ? *machine : own;
    for (const auto& [name, bytes] : sources) mem.put(name, bytes, name == SET_NAMES[3] ? 0644 : mode);
    return run_tool(mem, fail_at, [&](plat::FileServices& fs, plat::Console& con) {
        ConvContext ctx(fs, con);
        ctx.buffer_size = buffer_size;
        return run_qmconv(ctx, {"memo.idx"});
    });
}

enum JournalKind { NO_JOURNAL, FINISHED_SET, TORN, FOREIGN };

// The set with a journal beside it, as `kind` says; `cut` chooses where a
// torn one ends.
Outcome convert_with_journal(const Files& sources, std::uint32_t mode, JournalKind kind, std::uint64_t cut) {
    plat::MemoryFileServices mem;
    for (const auto& [name, bytes] : sources) mem.put(name, bytes, name == SET_NAMES[3] ? 0644 : mode);
    const char* const works[3] = {"QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"};
    std::vector<JournalEntry> entries;
    for (int i = 0; i < 3; ++i) {
        plat::FileInfo now;
        // Renamed already: the member is the work file the journal recorded.
        if (mem.stat(SET_NAMES[i], now)) entries.push_back({works[i], SET_NAMES[i], now, now});
    }
    std::string journal = encode_set_journal(entries);
    if (kind == TORN) journal.resize(cut % journal.size());
    mem.put("QMCV_SET.$$$", journal, 0600);
    if (kind == FOREIGN) mem.set_owner("QMCV_SET.$$$", 4321, 4321);
    return run_tool(mem, 0, [&](plat::FileServices& fs, plat::Console& con) {
        ConvContext ctx(fs, con);
        ctx.buffer_size = 16;
        return run_qmconv(ctx, {"memo.idx"});
    });
}

std::string workfile_failed_text() {
    plat::StringConsole con;
    print_message(con, MSG_WORKFILE_OPEN_FAILED);
    print_message(con, MSG_ABORT);
    return con.text;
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
// files that a failed delete was to remove, and the journal and work files
// of a set whose commit failed after its first rename).
void require_old_or_new(const Outcome& o, const Files& sources, const Files* converted) {
    const bool part_renamed = converted != nullptr && sources.count(SET_NAMES[0]) &&
                              o.files.at(SET_NAMES[0]) == converted->at(SET_NAMES[0]) && o.status != 0;
    for (const auto& [name, bytes] : o.files) {
        // After the renames a failed directory sync keeps the journal, for
        // the next run to find the set finished.
        const bool journal_kept = o.sync_dir_failed && name == "QMCV_SET.$$$";
        require(sources.count(name) || ((o.remove_failed || part_renamed) && is_work_name(name)) || journal_kept,
                "a work file was left");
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
    plat::MemoryFileServices faulted_machine;
    Outcome faulted =
        convert(sources, mode, 16, 1 + static_cast<long>((choice >> 8) % first.operations), &faulted_machine);
    require_old_or_new(faulted, sources, result);
    if (faulted.files.count("QMCV_SET.$$$") && faulted.status != 0) {
        // The set was left part replaced with its journal: the next run
        // in the directory finishes it.
        Outcome next = run_tool(faulted_machine, 0, [&](plat::FileServices& fs, plat::Console& con) {
            ConvContext ctx(fs, con);
            return run_qmconv(ctx, {"memo.idx"});
        });
        require(result != nullptr && next.status == 0 && next.out.empty() && next.files == *result,
                "the run after a failed commit did not finish the set");
    }

    const auto kind = static_cast<JournalKind>((choice >> 40) % 4);
    if (kind != NO_JOURNAL) {
        Outcome j = convert_with_journal(sources, mode, kind, choice >> 44);
        Files journal_left = sources;
        const bool whole_set = sources.count(SET_NAMES[0]) && sources.count(SET_NAMES[1]) && sources.count(SET_NAMES[2]);
        if (kind == FOREIGN) {
            // Never read; whatever reaches the commit cannot write its own.
            journal_left["QMCV_SET.$$$"] = j.files.count("QMCV_SET.$$$") ? j.files.at("QMCV_SET.$$$") : "";
            require(j.files == journal_left, "another user's journal was touched, or a file changed beside it");
            if (converted) require(j.status == 1 && j.out == workfile_failed_text(), "a set was committed over a foreign journal");
            else require(j.status == first.status && j.out == first.out, "a foreign journal changed a failure");
        } else if (kind == FINISHED_SET && whole_set) {
            require(j.status == 0 && j.out.empty() && j.files == sources, "a finished set's journal did not end the run");
        } else {
            require(j.status == first.status && j.out == first.out && j.files == first.files,
                    "a journal that proves nothing changed the run");
        }
    }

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
