// Fuzzes the widener. The input is 8 bytes of choices, then the text. The
// choices give the source's name (drive letter, directories, a backslash
// as a separator or as the second byte of a two-byte character, a lead
// byte before a byte that cannot be a second byte, letter case), its mode, a stale work file, a small buffer size and
// the kernel for it, a whole-block buffer size, the operation that fails or at which a run stops, and, now and then,
// the text repeated past 2 MiB so that the work file crosses the 4 MiB writeback step.
//
// Every kernel this processor has widens the text through whole-block
// buffers, and one more run takes a small buffer; each must give what the
// byte-at-a-time model (tests/support/widen_model.h) gives, with a text
// that is plainly UTF-8 refused: a success leaves only the source, holding
// the model's bytes, and prints nothing; a failure prints one line and
// leaves the source as it was. Widening the output again changes nothing. A failed operation or buffer leaves the old
// text or the new one; a run stopped anywhere leaves nothing but the source
// and its work file (under the name the work-name rule gives), and a clean
// run after it ends with the model's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_names.h"
#include "platform/testing/alloc_faults.h"
#include "support/widen_model.h"
#include "widener/frontend.h"
#include "widener/kernels/kernel.h"
#include "widener/widen_text.h"

using namespace fuzzcheck;
using namespace fuzznames;
using namespace qmwide;

namespace {

constexpr std::size_t CHOICE_BYTES = 8;

struct Setup {
    std::string source;  // as typed on the command line
    std::string dir;     // the directory it names, "" for the current one
    std::uint32_t mode = 0640;
    bool stale_work_file = false;  // a work file from an earlier run lies where this run makes its own
};

Setup set_up(const Choices& c) {
    static const char* const DRIVES[4] = {"", "", "C:", "c:"};
    // Directory part, and the directory it names on this disk ("" when the
    // backslash is part of the file's own name here). The second eight put
    // lead bytes of both ranges before bytes that cannot follow them in a
    // two-byte character (a slash, a space, 0x7F), so that those stand on
    // their own, and before a backslash that does follow one.
    static const char* const DIRS[16][2] = {{"", ""},
                                            {"", ""},
                                            {"doc/", "doc"},
                                            {"doc\\", ""},
                                            {"\x95\x5C/", "\x95\x5C"},
                                            {"a/\x83\x5C\\", "a"},
                                            {"Doc/sub/", "Doc/sub"},
                                            {"./", "."},
                                            {"", ""},
                                            {"\x83/", "\x83"},
                                            {"\xE0/", "\xE0"},
                                            {"\xFC\x5C/", "\xFC\x5C"},
                                            {"\x83 \\", ""},
                                            {"\xEA\x40/sub/", "\xEA\x40/sub"},
                                            {"d\x9F/", "d\x9F"},
                                            {"\x81\x7F\\", ""}};
    static const char* const NAMES[16] = {
        "memo.txt", "MEMO.TXT",     "\x95\x5C.txt", "\x83\x5C", "a.b.c",   "tmpfile.$$$",  "\x83\x65xt", "\x95\x5C\\m",
        "memo.txt", "\xE0\x61.txt", "\xFC\x5C",     "\x83",     "m.t\x9F", "\x81\x7F.txt", "\xEF.txt",   "\xE0 \\x"};
    Setup s;
    const std::string drive = DRIVES[c.bits(0, 0, 2)];
    const unsigned more = c.bits(1, 7, 1) << 3;  // the second eight of each table
    const auto& dir = DIRS[c.bits(0, 2, 3) | more];
    s.source = drive + dir[0] + NAMES[c.bits(0, 5, 3) | more];
    s.dir = drive + dir[1];
    if (s.dir == ".") s.dir.clear();
    s.mode = c.bits(1, 5, 1) ? 0440U : 0640U;
    s.stale_work_file = c.bits(1, 6, 1) != 0 && wide_work_name(s.source) != s.source;
    return s;
}

// The source as the disk holds it: a "./" names the current directory.
std::string disk_path(const std::string& path) { return path.compare(0, 2, "./") == 0 ? path.substr(2) : path; }

Outcome widen(const std::string& text, const Setup& s, std::size_t buffer_size, long fail_at = 0, bool stop = false,
              const Files* disk = nullptr) {
    plat::MemoryFileServices mem;
    if (!s.dir.empty()) mem.add_dir(s.dir);
    if (disk) {
        for (const auto& [name, bytes] : *disk) mem.put(name, bytes, name == disk_path(s.source) ? s.mode : 0600);
    } else {
        mem.put(disk_path(s.source), text, s.mode);
        if (s.stale_work_file) mem.put(disk_path(wide_work_name(s.source)), "stale", 0600);
    }
    return run_tool(
        mem, fail_at,
        [&](plat::FileServices& fs, plat::Console& con) { return run_qmwide(fs, con, {s.source}, buffer_size); }, stop);
}

bool one_line(const std::string& out) { return !out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1; }

// The output without the lines that point at a fault ("qmwide: NAME: ..."),
// which follow a message, or a success that left bytes out after a Ctrl-Z.
std::string catalogue_lines(const std::string& out, const std::string& source) {
    const std::string note = "qmwide: " + source + ": ";
    std::string kept;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = std::min(out.find('\n', at), out.size() - 1) + 1;
        if (out.compare(at, note.size(), note) != 0) kept.append(out, at, end - at);
        at = end;
    }
    return kept;
}

// A run that exits with 0 printed nothing and left only the source, holding
// `widened` (and the old text under the work name when deleting it failed). Any other printed one line and left the
// source with its old text, and no work file (but a stale one when the run failed before making its own, or the one
// that a failed delete was to remove).
void require_old_or_new(const Outcome& o, const std::string& text, const Setup& s, const std::string* widened) {
    const std::string source = disk_path(s.source);
    const std::string work = disk_path(wide_work_name(s.source));
    auto it = o.files.find(source);
    require(it != o.files.end(), "the source vanished");
    const std::size_t extra = o.files.size() - 1;
    if (o.status == 0) {
        require(widened != nullptr && it->second == *widened, "a success left other bytes than the widened text");
        // The exchange puts the old text under the work name, and a failed
        // delete leaves it there for the next run to remove.
        const bool old_text_left = extra == 1 && o.remove_failed && o.files.count(work) && o.files.at(work) == text;
        require(extra == 0 || old_text_left, "a work file was left after a success");
        require(catalogue_lines(o.out, s.source).empty(), "a success printed something");
        return;
    }
    require(it->second == text, "the source changed although the run failed");
    const bool work_left = extra == 1 && o.files.count(work);
    require(extra == 0 || (work_left && (o.remove_failed || (s.stale_work_file && o.files.at(work) == "stale"))),
            "a work file was left after a failure");
    require(o.status == 1, "a failed rewrite did not exit with 1");
    require(one_line(catalogue_lines(o.out, s.source)), "a failure did not print exactly one line");
}

std::vector<WidenKernel> available_kernels() {
    std::vector<WidenKernel> kernels;
    for (WidenKernel p : WIDEN_KERNELS)
        if (widen_kernel_available(p)) kernels.push_back(p);
    return kernels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<WidenKernel> kernels = available_kernels();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Choices c(input, CHOICE_BYTES);
    std::string text = input.size() > CHOICE_BYTES ? input.substr(CHOICE_BYTES) : std::string();
    // Now and then the text many times over, so that the work file grows
    // past the 4 MiB at which the writer starts the writeback.
    const bool repeated = c.bits(2, 4, 4) == 15 && !text.empty();
    if (repeated) {
        const std::size_t copies = (2 * 1024 * 1024 + 64 * 1024) / text.size() + 1;
        std::string many;
        many.reserve(copies * text.size());
        for (std::size_t i = 0; i < copies; ++i) many += text;
        text = std::move(many);
    }
    const Setup setup = set_up(c);
    const widetest::ModelResult model = widetest::model_widen(text);
    // The work file cannot be made under the source's own name, and a
    // read-only source (owner-write bit clear) is not replaced.
    const bool widens =
        model.end == WidenEnd::text_end && wide_work_name(setup.source) != setup.source && (setup.mode & 0200) != 0;
    const std::string* widened = widens ? &model.out : nullptr;

    // A repeated text goes through the fastest kernel and the default
    // buffers once: it is there for the writeback, and slow to fuzz.
    if (repeated) {
        set_widen_kernel(kernels.back());
        Outcome o = widen(text, setup, WIDE_STREAM_BUFFER);
        require(o.status == (widens ? 0 : 1), "the kernel and the model disagree on whether the text widens");
        require_old_or_new(o, text, setup, widened);
        return 0;
    }
    // Every kernel, through buffers of whole blocks; a large text only
    // through large ones, to keep the fuzzing fast.
    const bool large = text.size() > 16384;
    static const std::size_t BLOCK_SIZES[4] = {64, 128, 4096, WIDE_STREAM_BUFFER};
    const std::size_t blocks = BLOCK_SIZES[c.bits(2, 0, 2) | (large ? 2 : 0)];
    long operations = 0;
    for (WidenKernel p : kernels) {
        set_widen_kernel(p);
        Outcome o = widen(text, setup, blocks);
        require(o.status == (widens ? 0 : 1), "a kernel and the model disagree on whether the text widens");
        require_old_or_new(o, text, setup, widened);
        operations = o.operations;
    }
    // A small buffer, with a kernel of its own choice.
    static const std::size_t SMALL_SIZES[8] = {2, 3, 5, 7, 67, 130, 1000, 4093};
    const std::size_t small = SMALL_SIZES[c.bits(1, 0, 3) | (text.size() > 256 ? 4 : 0)];
    set_widen_kernel(kernels[c.bits(1, 3, 2) % kernels.size()]);
    Outcome first = widen(text, setup, small);
    require(first.status == (widens ? 0 : 1), "a small buffer and the model disagree on whether the text widens");
    require_old_or_new(first, text, setup, widened);

    if (widens && !large) {
        Setup again = setup;
        again.mode = 0640;
        again.stale_work_file = false;
        // A widened text can be plainly UTF-8 (a second-level kanji with a
        // trail of 0x80-0xBF before a widened character) and is refused.
        const bool refused = widetest::model_widen(model.out).end == WidenEnd::not_shift_jis;
        Outcome twice = widen(model.out, again, 5);
        require(twice.status == (refused ? 1 : 0) && twice.files.at(disk_path(setup.source)) == model.out,
                "widening a widened text changed it");
    }
    if (operations == 0 || large) return 0;

    set_widen_kernel(kernels[c.bits(2, 2, 2) % kernels.size()]);
    Outcome faulted = widen(text, setup, small, 1 + static_cast<long>(c.word(3) % operations));
    require_old_or_new(faulted, text, setup, widened);

    // Stopped at any operation: the disk holds the source, old or new, and
    // at most the work file, under its rule's name; a clean run then ends
    // the work.
    Outcome stopped = widen(text, setup, small, 1 + static_cast<long>(c.word(5) % operations), true);
    const std::string source = disk_path(setup.source);
    const std::string work = disk_path(wide_work_name(setup.source));
    for (const auto& [name, bytes] : stopped.files) {
        require(name == source || name == work, "a stopped run left a file under another name than the work file's");
    }
    require(stopped.files.count(source) &&
                (stopped.files.at(source) == text || (widened && stopped.files.at(source) == *widened)),
            "a stopped run left the source with other bytes than its old or new ones");
    if (stopped.files.at(source) == text) {
        Outcome resumed = widen(text, setup, small, 0, false, &stopped.files);
        require(resumed.status == (widens ? 0 : 1), "a clean run after a stopped one did not do what the model says");
        require_old_or_new(resumed, text, setup, widened);
    }

    plat::AllocFaults::requests = 0;
    widen(text, setup, small);
    const long requests = plat::AllocFaults::requests;
    if (requests > 0) {
        plat::AllocFaults::fail_in = 1 + static_cast<long>(c.byte(7) % requests);
        Outcome starved = widen(text, setup, small);
        plat::AllocFaults::fail_in = 0;
        require_old_or_new(starved, text, setup, nullptr);
    }
    return 0;
}
