// Fuzzes the widener: the input is the text. A failed run prints one line
// and leaves the source as it was and no work file; a successful one is
// silent, leaves only the widened text, gives what a second run with another
// buffer size and the portable block loop gives (the first run takes one of
// the block loops this processor has, chosen by the input), and widening its
// output again changes nothing (the output holds only two-byte characters
// and CR LF). A failed file operation
// or buffer, chosen by the input, leaves the old text or the new one.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/alloc_faults.h"
#include "platform/fault_file_services.h"
#include "widener/widen.h"
#include "widener/widen_path.h"

using namespace fuzzcheck;

namespace {

struct Setup {
    std::string source;  // as typed on the command line
    std::uint32_t mode;
    bool stale_work_file;  // a tmpfile.$$$ from an earlier run lies beside the source
};

std::string work_path(const Setup& s) { return s.source.substr(0, s.source.rfind('/') + 1) + "tmpfile.$$$"; }

Outcome widen(const std::string& text, const Setup& s, std::size_t buffer_size, long fail_at = 0) {
    plat::MemoryFileServices mem;
    mem.add_dir("doc");
    mem.put(s.source, text, s.mode);
    if (s.stale_work_file) mem.put(work_path(s), "stale", 0600);
    return run_tool(mem, fail_at, [&](plat::FileServices& fs, plat::Console& con) {
        return run_qmwide(fs, con, {s.source}, buffer_size);
    });
}

bool one_line(const std::string& out) {
    return !out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1;
}

// A run that exits with 0 printed nothing and left only the source, holding
// `widened`. Any other printed one line and left the source with its old
// text, and no work file (but a stale one when the run failed before making
// its own, or the one that a failed delete was to remove).
void require_old_or_new(const Outcome& o, const std::string& text, const Setup& s, const std::string* widened) {
    auto it = o.files.find(s.source);
    require(it != o.files.end(), "the source vanished");
    const std::size_t extra = o.files.size() - 1;
    if (o.status == 0) {
        require(widened != nullptr && it->second == *widened, "a success left other bytes than the widened text");
        require(extra == 0, "a work file was left after a success");
        require(o.out.empty(), "a success printed something");
        return;
    }
    require(it->second == text, "the source changed although the run failed");
    const bool work_left = extra == 1 && o.files.count(work_path(s));
    require(extra == 0 || (work_left && (o.remove_failed || (s.stale_work_file && o.files.at(work_path(s)) == "stale"))),
            "a work file was left after a failure");
    require(o.status == 1, "a failed rewrite did not exit with 1");
    require(one_line(o.out), "a failure did not print exactly one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::uint64_t choice = digest(text);
    const Setup setup{(choice & 1) ? "doc/memo.txt" : "memo.txt", (choice & 0x1E) == 0 ? 0440U : 0640U,
                      (choice & 0x20) != 0};

    std::vector<WidenPath> paths;
    for (WidenPath p : WIDEN_PATHS)
        if (widen_path_available(p)) paths.push_back(p);
    set_widen_path(paths[(choice >> 6) % paths.size()]);
    // Buffers of a few bytes and of whole blocks, so that the block loops
    // meet every buffer edge.
    const std::size_t small = (choice & 0x40) ? 3 : 67;
    Outcome first = widen(text, setup, small);
    const bool widened = first.status == 0;
    const std::string result = widened ? first.files.at(setup.source) : std::string();
    require_old_or_new(first, text, setup, widened ? &result : nullptr);
    if (widened) require(first.files.size() == 1, "the stale work file survived a success");
    else require(!first.files.count(work_path(setup)), "the stale work file survived a failure");

    set_widen_path(WidenPath::portable);
    Outcome second = widen(text, setup, plat::DEFAULT_STREAM_BUFFER);
    require(second.status == first.status && second.out == first.out && second.files == first.files,
            "two runs on the same input differ");

    if (widened) {
        Setup again = setup;
        again.mode = 0640;
        Outcome twice = widen(result, again, 5);
        require(twice.status == 0 && twice.files.at(setup.source) == result, "widening a widened text changed it");
    }

    Outcome faulted = widen(text, setup, small, 1 + static_cast<long>((choice >> 8) % first.operations));
    require_old_or_new(faulted, text, setup, widened ? &result : nullptr);

    plat::AllocFaults::requests = 0;
    widen(text, setup, 3);
    const long requests = plat::AllocFaults::requests;
    if (requests > 0) {
        plat::AllocFaults::fail_in = 1 + static_cast<long>((choice >> 24) % requests);
        Outcome starved = widen(text, setup, 3);
        plat::AllocFaults::fail_in = 0;
        require_old_or_new(starved, text, setup, nullptr);
    }
    return 0;
}
