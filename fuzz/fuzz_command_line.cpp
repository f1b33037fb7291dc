// Fuzzes both command lines. The input is 2 bytes of choices, then the
// arguments, each ended by a NUL (a last one may go without); the choices
// give the tool (qmconv or qmwide) and its stream buffers, whether the run
// reads and writes on threads of its own, on a disk without hard links,
// and has standard input and output in memory. Whatever the
// parser takes, options and names alike, the tool runs on one disk in
// memory: a CFG file and an index set in version 2.01 and a CFG in 3.00,
// Shift_JIS and UTF-8 texts, files whose names look like options, and a
// directory with a text and a CFG file of its own; and two lists of names,
// NUL-separated, for --files0-from.
//
// Every run exits with 0, 1 or 2. A run that does not exit with 0 leaves
// the disk exactly as it was (a usage error changes nothing, nor does a
// refusal), but for a run on a list that exits with 1, which may have
// converted some of its names. A run on a list that exits with 0 or 1 does
// exactly what the same options do given each name of the list alone, one
// after another: the same lines, the same files left, and 1 exactly when one
// of those runs failed. Any run leaves every file with its old bytes or its new ones
// (the reference conversion's, or the widener model's) and no work file; a
// file it makes is a backup, NAME and a suffix holding NAME's old bytes. The
// same command line run again on what the first left keeps every file old or
// new. What a run writes to standard output is the start of a file's or
// standard input's text widened, or nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "converter/context.h"
#include "converter/frontend.h"
#include "fuzz_check.h"
#include "sample.h"
#include "support/reference_converter.h"
#include "support/widen_model.h"
#include "widener/frontend.h"

using namespace fuzzcheck;

namespace {

constexpr std::size_t CHOICE_BYTES = 2;
constexpr std::size_t MAX_ARGUMENTS = 8;

const char* const WORK_NAMES[] = {"QMCV_CFG.$$$", "QMCV_IDX.$$$", "QMCV_USF.$$$",
                                  "QMCV_GPI.$$$", "QMCV_SET.$$$", "tmpfile.$$$"};

bool is_work_name(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (const char* w : WORK_NAMES) {
        if (name == w) return true;
    }
    return false;
}

// The disk before a run, and the bytes each file may hold after one.
struct Disk {
    Files files;
    std::map<std::string, std::set<std::string>> allowed;  // old bytes and every new form
};

const Disk& disk() {
    static const Disk d = [] {
        Disk d;
        const std::string cfg = sample::make_cfg();
        const sample::IndexSetFiles set = sample::make_index_set(4);  // the four image modes
        const std::string v300 = qmref::convert_cfg(cfg).value();
        const std::string sjis = "ABC \x83\x65\x83L\x83X\x83g \xB6\xDE\r\n";  // ABC テキスト ｶﾞ
        const std::string utf8 = "ABC \xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\r\n";
        d.files = {
            {"memo.cfg", cfg},
            {"MEMO.IDX", set.idx},
            {"MEMO.USF", set.usf},
            {"MEMO.GPI", set.gpi},
            {"MEMO.GPD", set.gpd},
            {"new.cfg", v300},
            {"--x.cfg", cfg},
            {"\x83\x65.cfg", cfg},
            {"memo.txt", sjis},
            {"utf8.txt", utf8},
            {"-", sjis},
            {"-c", sjis},
            {"--help", sjis},
            {"doc/memo.txt", sjis},
            {"doc/memo.cfg", cfg},
            {"names0", std::string("memo.txt\0doc/memo.txt\0nosuch.txt\0\0-\0utf8.txt\0--help", 51)},
            {"names1", std::string("memo.cfg\0MEMO.IDX\0doc/memo.cfg\0new.cfg\0--x.cfg\0memo.cfg\0", 56)},
        };
        for (const auto& [name, bytes] : d.files) {
            std::set<std::string>& forms = d.allowed[name];
            forms.insert(bytes);
            if (const auto converted = qmref::convert_cfg(bytes)) forms.insert(*converted);
            const widetest::ModelResult widened = widetest::model_widen(bytes);
            if (widened.end == qmwide::WidenEnd::text_end) forms.insert(widened.out);
        }
        if (const auto converted = qmref::convert_index_set(set.idx, set.usf, set.gpi, &set.gpd)) {
            d.allowed["MEMO.IDX"].insert(converted->idx);
            d.allowed["MEMO.USF"].insert(converted->usf);
            d.allowed["MEMO.GPI"].insert(converted->gpi);
        }
        return d;
    }();
    return d;
}

std::vector<std::string> arguments(const std::string& input) {
    std::vector<std::string> args;
    std::size_t at = CHOICE_BYTES;
    while (at < input.size() && args.size() < MAX_ARGUMENTS) {
        std::size_t end = input.find('\0', at);
        if (end == std::string::npos) end = input.size();
        args.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// What standard input holds, when it is in memory.
const std::string STANDARD_INPUT_TEXT = "in \x83\x65 \xB6\xDE\r\n";

// Byte 0: bit 0 qmwide, bit 1 the run on threads, bit 2 a disk without
// hard links, bit 3 standard input and output in memory.
struct RunChoices {
    bool wide = false;
    bool threads = false;
    bool no_links = false;
    bool streams = false;
};

Outcome run(const Files& files, const RunChoices& how, const std::vector<std::string>& args, std::size_t buffer_size,
            std::string* written = nullptr) {
    plat::MemoryFileServices mem;
    mem.add_dir("doc");
    mem.set_links_supported(!how.no_links);
    for (const auto& [name, bytes] : files) mem.put(name, bytes, 0640);
    // Standard input and output as two files of a disk of their own.
    plat::MemoryFileServices streams;
    streams.put("in", STANDARD_INPUT_TEXT, 0600);
    plat::FileInfo info;
    plat::StringConsole errors;
    const qmwide::StandardStreams standard{streams, streams.open_read("in", info), streams.create_work("out"), errors};
    Outcome o = run_tool(
        mem, 0,
        [&](plat::FileServices& fs, plat::Console& con) {
            if (how.wide) return qmwide::run_qmwide(fs, con, args, buffer_size, how.streams ? &standard : nullptr);
            qmconv::ConvContext ctx(fs, con);
            ctx.buffer_size = buffer_size;
            return qmconv::run_qmconv(ctx, args);
        },
        false, nullptr, RunOptions{how.threads, EIO, 0});
    streams.close(standard.input);
    streams.close(standard.output);
    if (written != nullptr) streams.get("out", *written);
    return o;
}

// Standard output holds nothing, or the start of a text widened: a file's
// or standard input's.
void require_widened_output(const std::string& written) {
    if (written.empty()) return;
    bool found = false;
    for (const auto& [name, bytes] : disk().files) {
        const widetest::ModelResult m = widetest::model_widen(bytes);
        found = found || m.out.compare(0, written.size(), written) == 0;
    }
    const widetest::ModelResult in = widetest::model_widen(STANDARD_INPUT_TEXT);
    found = found || in.out.compare(0, written.size(), written) == 0;
    require(found, "standard output holds bytes that are no text widened");
}

void require_old_or_new(const Outcome& o) {
    const Disk& d = disk();
    require(o.status == 0 || o.status == 1 || o.status == 2, "the exit status is not 0, 1 or 2");
    for (const auto& [name, bytes] : o.files) {
        require(!is_work_name(name), "a work file was left");
        const auto forms = d.allowed.find(name);
        if (forms != d.allowed.end()) {
            require(forms->second.count(bytes) != 0, "a file holds bytes that are neither its old nor its new ones");
            continue;
        }
        // A backup: NAME and its suffix (~, or what -S gave) with NAME's old bytes.
        bool backup = false;
        for (const auto& [original, old_bytes] : d.files) {
            backup = backup || (name.size() > original.size() && name.compare(0, original.size(), original) == 0 &&
                                old_bytes == bytes);
        }
        require(backup, "a run made a file that is no backup");
    }
    for (const auto& [name, bytes] : d.files) require(o.files.count(name) != 0, "a file vanished");
}

// A command line that names a list: the list as given (the last one, where
// several are), and the command line without them. None when the option is
// not given.
struct ListRun {
    std::string list;
    std::vector<std::string> rest;
};
std::optional<ListRun> list_run(const std::vector<std::string>& args) {
    std::optional<ListRun> found;
    ListRun run;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            run.rest.insert(run.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const bool joined = a.rfind("--files0-from=", 0) == 0;
        if (!joined && a != "--files0-from") {
            run.rest.push_back(a);
            continue;
        }
        // The last one given counts; one without its value is a usage error.
        found = ListRun{};
        if (joined) {
            run.list = a.substr(14);
        } else if (i + 1 < args.size()) {
            run.list = args[++i];
        }
    }
    if (!found) return std::nullopt;
    return run;
}

// The names of a list as next() gives them: "" for an entry without one.
std::vector<std::string> names_of(const std::string& list) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find('\0', at);
        if (end == std::string::npos) end = list.size();
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// What a list run must have done: each name of the list run alone, one
// after another, from `files`.
void require_as_alone(const Files& files, const RunChoices& how, const ListRun& lr, std::size_t buffer_size,
                      const Outcome& listed) {
    const bool wide = how.wide;
    // A list named otherwise than as the disk lists it ("//names0") is
    // only held to every file being old or new.
    const auto list = files.find(lr.list);
    if (list == files.end()) return;
    Files now = files;
    std::string out;
    bool any_failed = false;
    const char* tool = wide ? "qmwide" : "qmconv";
    std::uint64_t entry = 0;
    for (const std::string& name : names_of(list->second)) {
        ++entry;
        if (name.empty()) {
            out +=
                std::string(tool) + ": " + lr.list + ":" + std::to_string(entry) + ": invalid zero-length file name\n";
            any_failed = true;
            continue;
        }
        std::vector<std::string> args = lr.rest;
        if (std::find(args.begin(), args.end(), "--") == args.end()) args.push_back("--");
        // qmwide takes a listed "-" for the file, as ./- names it.
        const std::string file = wide && name == "-" ? "./-" : name;
        args.push_back(file);
        const Outcome alone = run(now, how, args, buffer_size);
        if (alone.status != 0) {
            any_failed = true;
            if (wide) out += file + ":\n";
        }
        out += alone.out;
        now = alone.files;
    }
    require(listed.status == (any_failed ? 1 : 0), "a list run's status is not that of its names run alone");
    require(listed.out == out, "a list run's lines are not those of its names run alone");
    require(listed.files == now, "a list run left other files than its names run alone");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Choices c(input, CHOICE_BYTES);
    RunChoices how;
    how.wide = c.bits(0, 0, 1) != 0;
    how.threads = c.bits(0, 1, 1) != 0;
    how.no_links = c.bits(0, 2, 1) != 0;
    how.streams = c.bits(0, 3, 1) != 0;
    static const std::size_t SIZES[4] = {16, 61, 4096, 256 * 1024};
    const std::size_t buffer_size = SIZES[c.bits(1, 0, 2)];
    const std::vector<std::string> args = arguments(input);

    const std::optional<ListRun> lr = list_run(args);
    // A list run that fails may have converted some of its names.
    auto unchanged_unless_it_succeeded = [&](const Outcome& o, const Files& before, const char* what) {
        if (o.status == 2 || (o.status != 0 && !lr)) require(o.files == before, what);
        if (lr && o.status != 2) require_as_alone(before, how, *lr, buffer_size, o);
    };

    std::string written;
    const Outcome first = run(disk().files, how, args, buffer_size, &written);
    require_old_or_new(first);
    // A list run with -c writes its texts one after the other.
    if (!lr) require_widened_output(written);
    unchanged_unless_it_succeeded(first, disk().files, "a run that did not succeed changed the disk");

    const Outcome again = run(first.files, how, args, buffer_size);
    require_old_or_new(again);
    unchanged_unless_it_succeeded(again, first.files, "a second run that did not succeed changed the disk");
    return 0;
}
