// Fuzzes the widener. The input is 12 bytes of choices, then the text. The
// choices give the source's name (drive letter, directories, a backslash
// as a separator or as the second byte of a two-byte character, a lead
// byte before a byte that cannot be a second byte, letter case), its mode, a stale work file, a small buffer size and
// the kernel for it, a whole-block buffer size, the operation that fails or at which a run stops, and, now and then,
// the text repeated past 2 MiB so that the work file crosses the 4 MiB writeback step; the failed operation's error
// number, whether the runs read and write on threads of their own, make a backup, are foretold by a dry run, on a
// disk without hard links; a run to standard output (-c), from the file or from standard input, both streams in
// memory, its output failing or not; and the allocation by new that throws.
//
// Every kernel this processor has widens the text through whole-block
// buffers, and one more run takes a small buffer; each must give what the
// byte-at-a-time model (tests/support/widen_model.h) gives, with a text
// that is plainly UTF-8 refused: a success leaves only the source, holding
// the model's bytes, and prints nothing; a failure prints one line and
// leaves the source as it was. Widening the output again changes nothing. A failed operation or buffer leaves the old
// text or the new one; a run stopped anywhere leaves nothing but the source
// and its work file (under the name the work-name rule gives), and a clean
// run after it ends with the model's text. With a backup, NAME~ holds the
// old text wherever it is left. A dry run changes nothing and exits as the
// real run does. A run with -c changes no file, writes the model's text to
// standard output and nothing to standard error, or exits with 1, one message
// on standard error (and the lines that point at the fault) and on standard output at most the start of the
// model's text; so does one whose output fails, and a dry run with -c
// writes nothing. An allocation that throws leaves the old text or the new
// one and no work file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_names.h"
#include "platform/testing/alloc_faults.h"
#include "support/widen_model.h"
#include "widener/frontend.h"
#include "widener/kernels/kernel.h"
#include "widener/messages.h"
#include "widener/widen_text.h"

using namespace fuzzcheck;
using namespace fuzznames;
using namespace qmwide;

namespace {

constexpr std::size_t CHOICE_BYTES = 12;

struct Setup {
    std::string source;  // as typed on the command line
    std::string dir;     // the directory it names, "" for the current one
    std::uint32_t mode = 0640;
    bool stale_work_file = false;  // a work file from an earlier run lies where this run makes its own
    // Byte 8: bit 0 the runs on threads, bit 1 a backup (-b), bit 2 a dry
    // run beside each real one (-n), bit 3 a disk without hard links, bits
    // 4-7 the failed operation's error number.
    bool threads = false;
    bool backup = false;
    bool dry_run = false;
    bool no_links = false;
    int error = EIO;
    // Byte 9: bit 0 a run with -c, bit 1 reading standard input; bit 2 its
    // output fails, at the operation of bits 3-7.
    bool to_output = false;
    bool from_input = false;
    bool output_fails = false;
    unsigned output_fails_at = 0;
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
    s.threads = c.bits(8, 0, 1) != 0;
    s.backup = c.bits(8, 1, 1) != 0;
    s.dry_run = c.bits(8, 2, 1) != 0;
    s.no_links = c.bits(8, 3, 1) != 0;
    s.error = FAULT_ERRORS[c.bits(8, 4, 4)];
    s.to_output = c.bits(9, 0, 1) != 0;
    s.from_input = c.bits(9, 1, 1) != 0;
    s.output_fails = c.bits(9, 2, 1) != 0;
    s.output_fails_at = c.bits(9, 3, 5);
    return s;
}

// The source as the disk holds it: a "./" names the current directory.
std::string disk_path(const std::string& path) { return path.compare(0, 2, "./") == 0 ? path.substr(2) : path; }

// A run as the setup asks for it, or its dry run; the allocation by new
// that throws (0: none).
struct Kind {
    bool dry = false;
    long throw_at = 0;
};

std::vector<std::string> arguments(const Setup& s, bool dry) {
    std::vector<std::string> args;
    if (s.backup) args.emplace_back("-b");
    if (dry) args.emplace_back("-n");
    args.push_back(s.source);
    return args;
}

// The disk before a run: the source, and a stale work file where asked.
void load(plat::MemoryFileServices& mem, const std::string& text, const Setup& s) {
    mem.set_links_supported(!s.no_links);
    if (!s.dir.empty()) mem.add_dir(s.dir);
    mem.put(disk_path(s.source), text, s.mode);
    if (s.stale_work_file) mem.put(disk_path(wide_work_name(s.source)), "stale", 0600);
}

// A run on `mem` as it is.
Outcome widen_on(plat::MemoryFileServices& mem, const Setup& s, std::size_t buffer_size, long fail_at = 0,
                 bool stop = false, Kind kind = {}) {
    const std::vector<std::string> args = arguments(s, kind.dry);
    return run_tool(
        mem, fail_at,
        [&](plat::FileServices& fs, plat::Console& con) {
            try {
                return run_qmwide(fs, con, args, buffer_size);
            } catch (const std::bad_alloc&) {
                // What the program's start reports when the run's own catch
                // is not reached.
                print_message(con, WMSG_WORKFILE_CREATE_FAILED);
                return EXIT_NOT_WIDENED;
            }
        },
        stop, nullptr, RunOptions{s.threads, s.error, kind.throw_at});
}

Outcome widen(const std::string& text, const Setup& s, std::size_t buffer_size, long fail_at = 0, bool stop = false,
              Kind kind = {}) {
    plat::MemoryFileServices mem;
    load(mem, text, s);
    return widen_on(mem, s, buffer_size, fail_at, stop, kind);
}

// Standard input and output of a run with -c: two files of a disk in
// memory of their own, behind fault services that can fail any call.
struct MemoryStreams {
    plat::MemoryFileServices disk;
    plat::FaultFileServices faults{disk};
    plat::StringConsole errors;
    int input = -1;
    int output = -1;

    explicit MemoryStreams(const std::string& in) {
        disk.put("in", in, 0600);
        plat::FileInfo info;
        input = disk.open_read("in", info);
        output = disk.create_work("out");
    }
    ~MemoryStreams() {
        disk.close(input);
        disk.close(output);
    }
    MemoryStreams(const MemoryStreams&) = delete;
    MemoryStreams& operator=(const MemoryStreams&) = delete;
    std::string written() const {
        std::string bytes;
        disk.get("out", bytes);
        return bytes;
    }
};

struct StreamOutcome {
    Outcome run;
    std::string written;  // on standard output
    std::string errors;   // on standard error
    long operations = 0;  // of the streams
};

// A run with -c (and -n with `dry`), from the source or from standard
// input holding `text`; the streams' operation `fail_at` fails (0: none).
StreamOutcome widen_to_output(const std::string& text, const Setup& s, std::size_t buffer_size, bool dry,
                              long fail_at) {
    MemoryStreams streams(text);
    streams.faults.fail_at(fail_at);
    streams.faults.fail_with(s.error);
    const StandardStreams standard{streams.faults, streams.input, streams.output, streams.errors};
    std::vector<std::string> args{"-c"};
    if (dry) args.emplace_back("-n");
    args.push_back(s.from_input ? "-" : s.source);
    plat::MemoryFileServices mem;
    if (!s.dir.empty()) mem.add_dir(s.dir);
    mem.put(disk_path(s.source), text, s.mode);
    StreamOutcome o;
    o.run = run_tool(
        mem, 0,
        [&](plat::FileServices& fs, plat::Console& con) { return run_qmwide(fs, con, args, buffer_size, &standard); },
        false, nullptr, RunOptions{s.threads, s.error, 0});
    o.written = streams.written();
    o.errors = streams.errors.text;
    o.operations = streams.faults.operations();
    return o;
}

bool one_line(const std::string& out) { return !out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1; }

// The output without the tool's notes, each a line of its own beginning
// "qmwide: " (where no catalogue line begins): the lines that point at a
// fault or at the bytes a Ctrl-Z left out, the backup in the way, the
// limit on open files.
std::string catalogue_lines(const std::string& out) {
    const std::string note = "qmwide: ";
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
    const std::string backup = source + "~";
    auto it = o.files.find(source);
    require(it != o.files.end(), "the source vanished");
    std::size_t extra = o.files.size() - 1;
    const bool backup_left = o.files.count(backup) != 0;
    if (backup_left) {
        require(o.files.at(backup) == text, "a backup does not hold the old text");
        --extra;
    }
    if (o.status == 0) {
        require(widened != nullptr && it->second == *widened, "a success left other bytes than the widened text");
        require(backup_left == s.backup, "a success left a backup where none was asked for, or none where one was");
        // The exchange puts the old text under the work name, and a failed
        // delete leaves it there for the next run to remove.
        const bool old_text_left = extra == 1 && o.remove_failed && o.files.count(work) && o.files.at(work) == text;
        require(extra == 0 || old_text_left, "a work file was left after a success");
        require(catalogue_lines(o.out).empty(), "a success printed something");
        return;
    }
    require(it->second == text, "the source changed although the run failed");
    require(!backup_left || o.remove_failed, "a failed run left a backup");
    const bool work_left = extra == 1 && o.files.count(work);
    require(extra == 0 || (work_left && (o.remove_failed || (s.stale_work_file && o.files.at(work) == "stale"))),
            "a work file was left after a failure");
    require(o.status == 1, "a failed rewrite did not exit with 1");
    require(one_line(catalogue_lines(o.out)), "a failure did not print exactly one line");
}

// The disk a run starts from, by name.
Files disk_before(const std::string& text, const Setup& s) {
    Files files{{disk_path(s.source), text}};
    if (s.stale_work_file) files[disk_path(wide_work_name(s.source))] = "stale";
    return files;
}

// A dry run changes nothing (but for the work file a failed delete was to
// remove), and a clean one exits as the real run `real` does, saying so in
// one line when that succeeds.
void require_dry_run(const Outcome& dry, const std::string& text, const Setup& s, const Outcome* real) {
    Files left = dry.files;
    const std::string work = disk_path(wide_work_name(s.source));
    if (dry.remove_failed && !s.stale_work_file) left.erase(work);
    require(left == disk_before(text, s) || (real == nullptr && stat_lied(dry)), "a dry run changed the disk");
    if (real == nullptr) return;
    require(dry.status == real->status, "a dry run did not exit as the real run does");
    require(one_line(catalogue_lines(dry.out)), "a dry run did not say in one line what it would do");
}

// A run with -c changes no file. One that succeeds wrote the model's text
// and no message; one that fails wrote one line of message and at most
// the start of the model's text.
void require_to_output(const StreamOutcome& o, const std::string& text, const Setup& s,
                       const widetest::ModelResult& model, bool dry) {
    Setup plain = s;
    plain.stale_work_file = false;
    require(o.run.files == disk_before(text, plain), "a run to standard output changed the disk");
    require(o.run.out.empty(), "a run to standard output wrote a message to standard output");
    if (o.run.status == 0) {
        require(model.end == WidenEnd::text_end, "a run to standard output succeeded where the model refuses");
        require(o.written == (dry ? std::string() : model.out), "a run to standard output wrote other bytes");
        const std::string said = catalogue_lines(o.errors);
        require(dry ? one_line(said) : said.empty(), "a run to standard output said something else");
        return;
    }
    require(o.run.status == 1, "a failed run to standard output did not exit with 1");
    require(one_line(catalogue_lines(o.errors)), "a failed run to standard output did not say so in one line");
    require(model.out.compare(0, o.written.size(), o.written) == 0 && o.written.size() <= model.out.size(),
            "a failed run to standard output wrote more than the start of the model's text");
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
    // On threads every buffer is a hand-over to the other thread: larger
    // buffers keep such runs fast enough to fuzz.
    const std::size_t blocks = BLOCK_SIZES[c.bits(2, 0, 2) | (large || setup.threads ? 2 : 0)];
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
    const std::size_t small = SMALL_SIZES[c.bits(1, 0, 3) | (text.size() > 256 || setup.threads ? 4 : 0)];
    set_widen_kernel(kernels[c.bits(1, 3, 2) % kernels.size()]);
    Outcome first = widen(text, setup, small);
    require(first.status == (widens ? 0 : 1), "a small buffer and the model disagree on whether the text widens");
    require_old_or_new(first, text, setup, widened);
    if (setup.dry_run) require_dry_run(widen(text, setup, small, 0, false, {true}), text, setup, &first);

    // To standard output, from the file or from standard input, both in
    // memory; with its dry run, and with a call of the streams failing.
    if (setup.to_output) {
        const StreamOutcome out = widen_to_output(text, setup, small, false, 0);
        require_to_output(out, text, setup, model, false);
        if (setup.dry_run) {
            const StreamOutcome dry = widen_to_output(text, setup, small, true, 0);
            require_to_output(dry, text, setup, model, true);
            require(dry.run.status == out.run.status, "a dry run to standard output did not exit as the real one");
        }
        if (setup.output_fails && out.operations > 0) {
            const long at = 1 + static_cast<long>(setup.output_fails_at) % out.operations;
            require_to_output(widen_to_output(text, setup, small, false, at), text, setup, model, false);
        }
    }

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
    if (setup.dry_run)
        require_dry_run(widen(text, setup, small, 1 + static_cast<long>(c.word(3) % operations), false, {true}), text,
                        setup, nullptr);

    // Stopped at any operation: the disk holds the source, old or new, and
    // at most the work file, under its rule's name; a clean run then ends
    // the work.
    plat::MemoryFileServices stopped_disk;
    load(stopped_disk, text, setup);
    Outcome stopped = widen_on(stopped_disk, setup, small, 1 + static_cast<long>(c.word(5) % operations), true);
    const std::string source = disk_path(setup.source);
    const std::string work = disk_path(wide_work_name(setup.source));
    for (const auto& [name, bytes] : stopped.files) {
        if (name == source + "~" && setup.backup) {
            require(bytes == text, "a stopped run left a backup that does not hold the old text");
            continue;
        }
        // A copy made for the backup (no hard links) and cut short stays
        // under its own work name, which the next copy removes first.
        if (name == source + "~.$$$" && setup.backup && setup.no_links) continue;
        require(name == source || name == work, "a stopped run left a file under another name than the work file's");
    }
    require(stopped.files.count(source) &&
                (stopped.files.at(source) == text || (widened && stopped.files.at(source) == *widened)),
            "a stopped run left the source with other bytes than its old or new ones");
    // (A text that widens to itself, replaced before the stop, has its
    // backup in the way of the next run with -b, which refuses.)
    const bool replaced_unseen = setup.backup && widened && *widened == text;
    if (stopped.files.at(source) == text && !replaced_unseen) {
        Outcome resumed = widen_on(stopped_disk, setup, small);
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
    // An allocation by new throws: the work file goes with its owner.
    if (first.allocations > 0) {
        const Outcome thrown = widen(text, setup, small, 0, false, {false, c.operation(10, first.allocations)});
        require_old_or_new(thrown, text, setup, widened);
    }
    return 0;
}
