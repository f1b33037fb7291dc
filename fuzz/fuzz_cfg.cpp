// Fuzzes the header check and the CFG conversion. The input is 13 bytes of
// choices, then the file. The choices give the name typed and the name on
// the disk (case, dots, two-byte characters, separators), the buffer size,
// a journal of an index set that an earlier run left (torn, stale,
// foreign: none of its renames is to be made), the operation that fails
// and its error number, the one at which a first run stops and what a
// power loss there keeps, whether the runs read and write on threads of
// their own, make backups, are foretold by a dry run, on a disk without
// hard links, and the allocation by new that throws.
//
// A clean run must do what the plain conversion of the layouts
// (tests/support/reference_converter) and the name rules (fuzz_names.h)
// say: the file found by name holds the reference's bytes and nothing is
// printed, or the run fails with a report ending in the abort message and
// changes nothing. A failed operation or buffer leaves the old bytes or the
// new ones; a clean run after a failed one, or after one stopped anywhere
// (the power lost there or not), ends with what one clean run gives. With
// backups, NAME~ holds the file's old bytes wherever it is left. A dry run
// changes nothing and exits as the real run does; one with a failed
// operation changes nothing either. An allocation that throws leaves the
// old bytes or the new ones and no work file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "converter/context.h"
#include "converter/frontend.h"
#include "converter/messages.h"
#include "converter/names.h"
#include "converter/set_journal.h"
#include "fuzz_check.h"
#include "fuzz_conv.h"
#include "fuzz_names.h"
#include "platform/byte_stream.h"
#include "platform/testing/alloc_faults.h"
#include "support/reference_converter.h"

using namespace fuzzcheck;
using namespace fuzznames;
using qmconv::encode_set_journal;
using qmconv::EXIT_CONVERSION_FAILED;
using qmconv::EXIT_CONVERTED;
using qmconv::EXIT_USAGE;
using qmconv::JournalEntry;
using qmconv::MSG_ABORT;
using qmconv::print_message;
using qmconv::WORK_SET;

namespace {

constexpr std::size_t CHOICE_BYTES = 13;
const char* const TYPED_EXTS[8] = {"cfg", "CFG", "Cfg", "cFG", "cfg", "CFGX", "cfg.bak", "CF"};
const char WORK_CFG_NAME[] = "QMCV_CFG.$$$";

bool is_work_name(const std::string& name) { return name == WORK_CFG_NAME || name == WORK_SET; }

struct Setup {
    std::string typed;
    Files sources;
    std::uint32_t mode = 0640;
    std::size_t buffer_size = 16;
    ConvChoices conv;  // byte 10
};

Setup set_up(const std::string& input) {
    const Choices c(input, CHOICE_BYTES);
    Setup s;
    const std::string base = base_name(c.byte(0));
    s.typed = spell(base, spelling_of(c.bits(1, 0, 3))) + "." + TYPED_EXTS[c.bits(2, 0, 3)];
    std::string disk = spell(base, spelling_of(c.bits(1, 3, 3))) + "." +
                       spell(TYPED_EXTS[c.bits(2, 3, 3)], c.bits(2, 6, 1) ? Spelling::upper : Spelling::as_is);
    for (char& ch : disk) {
        if (ch == '/') ch = '_';  // no directories on this disk
    }
    static const std::size_t SIZES[8] = {16, 61, 509, 16, 3, 61, 4096, plat::DEFAULT_STREAM_BUFFER};
    s.buffer_size = SIZES[c.bits(3, 0, 3)];
    s.mode = c.bits(3, 3, 1) ? 0440 : 0640;
    s.conv = conv_choices(c, 10);
    // On threads every buffer is a hand-over to the other thread: buffers
    // of at least 509 bytes keep such runs fast enough to fuzz.
    if (s.conv.threads) s.buffer_size = std::max<std::size_t>(s.buffer_size, 509);
    s.sources[disk] = input.size() > CHOICE_BYTES ? input.substr(CHOICE_BYTES) : std::string();
    // The same file once more under another spelling of its name.
    if (c.bits(2, 7, 1)) s.sources[spell(disk, Spelling::every_byte_upper)] = s.sources[disk];

    const unsigned journal = c.bits(3, 4, 3);
    if (journal >= 4 && journal < 7) {
        std::vector<JournalEntry> entries{{"QMCV_IDX.$$$", journal == 6 ? "OTHER.IDX" : "MEMO.IDX", {}, {}},
                                          {"QMCV_USF.$$$", "MEMO.USF", {}, {}}};
        std::string bytes = encode_set_journal(entries);
        if (journal == 4) bytes.resize(c.byte(8) % bytes.size());
        s.sources[WORK_SET] = bytes;
    }
    return s;
}

void load(plat::MemoryFileServices& mem, const Setup& s) {
    for (const auto& [name, bytes] : s.sources) mem.put(name, bytes, is_work_name(name) ? 0600 : s.mode);
}

Outcome convert(const Setup& s, long fail_at = 0, Run run = Run::real, long throw_at = 0) {
    plat::MemoryFileServices mem;
    load(mem, s);
    return run_qmconv_on(mem, s, fail_at, false, run, throw_at);
}

std::string abort_text() {
    plat::StringConsole con;
    print_message(con, MSG_ABORT);
    return con.text;
}

struct Expected {
    int status = EXIT_CONVERSION_FAILED;
    Files files;
};

Expected expect(const Setup& s) {
    Expected e;
    e.files = s.sources;
    const std::optional<ConvName> name = conv_name(s.typed);
    if (!name || name->index) {
        e.status = EXIT_USAGE;
        return e;
    }
    e.files.erase(WORK_SET);  // its renames are not made, and it goes
    std::set<std::string> entries;
    for (const auto& [n, bytes] : e.files) entries.insert(n);
    const std::optional<std::string> found = look_up_typed(entries, name->name, s.typed);
    if (!found) return e;
    const std::optional<std::string> converted = qmref::convert_cfg(e.files.at(*found));
    // A read-only file (owner-write bit clear) is not replaced.
    if (!converted || (s.mode & 0200) == 0) return e;
    if (s.conv.backup) e.files[*found + "~"] = e.files.at(*found);
    e.files[*found] = *converted;
    e.status = EXIT_CONVERTED;
    return e;
}

void require_as_expected(const Outcome& o, const Expected& e) {
    require(o.status == e.status, "the run's exit status is not the one the reference gives");
    require(o.files == e.files, "the files differ from what the reference conversion gives");
    if (e.status == EXIT_CONVERTED) require(o.out.empty(), "a success printed something");
    if (e.status == EXIT_CONVERSION_FAILED)
        require(ends_with(o.out, abort_text()), "a failure report does not end in the abort message");
    if (e.status == EXIT_USAGE) require(!o.out.empty(), "a refused name was refused silently");
}

void require_old_or_new(const Outcome& o, const Setup& s, const Expected& e) {
    for (const auto& [name, bytes] : o.files) {
        auto was = s.sources.find(name);
        auto will = e.files.find(name);
        if (is_work_name(name)) {
            require(o.remove_failed || (name == WORK_SET && was != s.sources.end() && bytes == was->second),
                    "a work file was left");
            continue;
        }
        if (is_backup_name(name) && was == s.sources.end()) {
            auto of = s.sources.find(name.substr(0, name.size() - 1));
            require(of != s.sources.end() && bytes == of->second, "a backup does not hold the old bytes");
            continue;
        }
        require((was != s.sources.end() && bytes == was->second) || (will != e.files.end() && bytes == will->second),
                "a file holds bytes that are neither its old nor its new ones");
    }
    for (const auto& [name, bytes] : s.sources) {
        require(is_work_name(name) || o.files.count(name), "a file vanished");
    }
    if (o.status == 0)
        require(e.status == 0 && o.out.empty(), "a run with a failure succeeded where a clean one fails");
    else
        require(!o.out.empty(), "a failed run printed nothing");
    if (o.status == EXIT_CONVERSION_FAILED)
        require(ends_with(o.out, abort_text()), "a failure report does not end in the abort message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Choices c(input, CHOICE_BYTES);
    const Setup setup = set_up(input);
    const Expected expected = expect(setup);

    Outcome first = convert(setup);
    require_as_expected(first, expected);
    if (setup.conv.dry_run) {
        const Outcome dry = convert(setup, 0, Run::dry);
        require(dry.files == setup.sources, "a dry run changed the disk");
        require(dry.status == first.status, "a dry run did not exit as the real run does");
        require(!dry.out.empty(), "a dry run said nothing");
    }
    if (first.operations == 0) return 0;

    plat::MemoryFileServices faulted_disk;
    load(faulted_disk, setup);
    Outcome faulted = run_qmconv_on(faulted_disk, setup, 1 + static_cast<long>(c.word(4) % first.operations));
    require_old_or_new(faulted, setup, expected);
    Outcome after_fault = run_qmconv_on(faulted_disk, setup);
    require(after_fault.files == expected.files,
            "a clean run after a failed one did not end with the reference's file");
    if (setup.conv.dry_run) {
        const Outcome dry = convert(setup, 1 + static_cast<long>(c.word(4) % first.operations), Run::dry);
        Files left = dry.files;
        if (dry.remove_failed) left.erase(WORK_CFG_NAME);
        require(left == setup.sources || stat_lied(dry), "a dry run with a failed operation changed the disk");
    }

    plat::MemoryFileServices stopped_disk;
    load(stopped_disk, setup);
    run_qmconv_on(stopped_disk, setup, 1 + static_cast<long>(c.word(6) % first.operations), true);
    end_stopped_run(stopped_disk, c, 9);
    for (const auto& [name, bytes] : stopped_disk.files()) {
        auto of = setup.sources.find(name.substr(0, name.size() - 1));
        if (is_backup_name(name) && !setup.sources.count(name))
            require(of != setup.sources.end() && bytes == of->second,
                    "a stopped run left a backup without the old bytes");
    }
    Outcome resumed = run_qmconv_on(stopped_disk, setup);
    require(resumed.files == expected.files, "a stopped run and a clean one did not end with the reference's file");

    plat::AllocFaults::requests = 0;
    convert(setup);
    const long requests = plat::AllocFaults::requests;
    if (requests > 0) {
        plat::AllocFaults::fail_in = 1 + static_cast<long>(c.word(4) % requests);
        Outcome starved = convert(setup);
        plat::AllocFaults::fail_in = 0;
        require_old_or_new(starved, setup, expected);
    }
    // An allocation by new throws: every work file goes with its owner.
    if (first.allocations > 0) {
        plat::MemoryFileServices thrown_disk;
        load(thrown_disk, setup);
        const Outcome thrown =
            run_qmconv_on(thrown_disk, setup, 0, false, Run::real, c.operation(11, first.allocations));
        require_old_or_new(thrown, setup, expected);
        const Outcome after_thrown = run_qmconv_on(thrown_disk, setup);
        require(after_thrown.files == expected.files,
                "a clean run after one whose allocation threw did not end with the reference's file");
    }
    return 0;
}
