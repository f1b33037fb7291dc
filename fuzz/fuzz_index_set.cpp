// Fuzzes the conversion of a whole index set. The input is 10 bytes of
// choices, then the files: three 32-bit little-endian lengths (IDX, USF,
// GPI; 0xFFFFFFFF for a missing file), the three files' bytes, and the rest as
// the GPD (missing when nothing is left). The choices give the name typed
// and the names on the disk (case, dots, two-byte characters, separators),
// the buffer size, a journal left by an earlier run (one that shows the set
// finished, torn, stale, naming another set, another user's), the
// operation that fails, the one at which a first run stops and what a power
// loss there keeps; now and then the index file's records are repeated past
// 4 MiB.
//
// A clean run must do what the plain conversion of the layouts
// (tests/support/reference_converter) and the name rules (fuzz_names.h)
// say: replace the three members, found by name, with the reference's bytes
// and print nothing, or fail, print a report ending in the abort message,
// and change nothing. A failed operation or buffer leaves every file with
// its old or its new bytes, and a clean run after it ends with what one
// clean run gives; so does a clean run after a run stopped anywhere, with
// the power lost there or not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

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
using qmconv::MSG_WORKFILE_OPEN_FAILED;
using qmconv::print_message;
using qmconv::WORK_SET;

namespace {

constexpr std::size_t CHOICE_BYTES = 10;
constexpr std::uint32_t MISSING = 0xFFFFFFFF;
const char* const EXTS[4] = {"IDX", "USF", "GPI", "GPD"};
const char* const TYPED_EXTS[8] = {"idx", "IDX", "Idx", "iDX", "idx", "IDXQ", "idx.bak", "ID"};
const char* const WORK_NAMES[3] = {"QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"};

bool is_work_name(const std::string& name) {
    return name == WORK_NAMES[0] || name == WORK_NAMES[1] || name == WORK_NAMES[2] || name == WORK_SET;
}

// A journal that an earlier run left: one that shows this set finished (its
// members are the work files it recorded), or one whose renames are not to
// be made: torn while it was written, naming work files that are gone,
// naming another set, or another user's (never read, and left alone).
enum class Journal { none, finished, torn, stale, foreign, other_user };

struct Setup {
    std::string typed;    // the argument
    Files sources;        // the disk, before the run
    std::string disk[4];  // the members' names on the disk ("" for a missing one)
    std::uint32_t mode = 0640;
    std::size_t buffer_size = 16;
    Journal journal = Journal::none;
    bool many_records = false;  // the index file's records repeated past 4 MiB
};

// The index file with its count set to 20,400 and its records repeated to
// fill them: its work file passes the 4 MiB at which the writer starts the
// writeback.
constexpr std::int16_t MANY_RECORDS = 20400;
std::string with_many_records(const std::string& idx) {
    std::string head = idx.substr(0, 214);
    head.resize(214, 'h');
    head[51] = static_cast<char>(MANY_RECORDS & 0xFF);
    head[52] = static_cast<char>(MANY_RECORDS >> 8);
    const std::string records = idx.size() > 214 ? idx.substr(214) : std::string(206, 'r');
    const std::size_t want = 206 * static_cast<std::size_t>(MANY_RECORDS);
    std::string out = head;
    out.reserve(head.size() + want);
    while (out.size() < head.size() + want) out += records;
    out.resize(head.size() + want);
    return out;
}

std::string lower(const std::string& s) { return spell(s, Spelling::lower); }

Setup set_up(const std::string& input) {
    const Choices c(input, CHOICE_BYTES);
    Setup s;
    const std::string base = base_name(c.byte(0));
    s.typed = spell(base, spelling_of(c.bits(1, 0, 3))) + "." + TYPED_EXTS[c.bits(2, 0, 3)];
    std::string disk_base = spell(base, spelling_of(c.bits(1, 3, 3)));
    for (char& ch : disk_base) {
        if (ch == '/') ch = '_';  // no directories on this disk
    }
    static const std::size_t SIZES[8] = {16, 61, 509, 16, 3, 61, 4096, plat::DEFAULT_STREAM_BUFFER};
    s.buffer_size = SIZES[c.bits(3, 0, 3)];
    s.mode = c.bits(3, 3, 1) ? 0440 : 0640;
    static const Journal JOURNALS[8] = {Journal::none, Journal::none,  Journal::none,    Journal::finished,
                                        Journal::torn, Journal::stale, Journal::foreign, Journal::other_user};
    s.journal = JOURNALS[c.bits(3, 4, 3)];

    const std::string files = input.size() > CHOICE_BYTES ? input.substr(CHOICE_BYTES) : std::string();
    std::size_t at = 12;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string ext = c.bits(2, 3 + static_cast<unsigned>(i), 1) ? lower(EXTS[i]) : EXTS[i];
        const std::string name = disk_base + "." + ext;
        if (i == 3) {
            if (at < files.size()) {
                s.disk[3] = name;
                s.sources[name] = files.substr(at);
            }
            break;
        }
        if (files.size() < 4 * i + 4) continue;
        std::uint32_t len = 0;
        for (std::size_t b = 0; b < 4; ++b)
            len |= static_cast<std::uint32_t>(static_cast<unsigned char>(files[4 * i + b])) << (8 * b);
        if (len == MISSING) continue;
        const std::size_t take = at < files.size() ? std::min<std::size_t>(len, files.size() - at) : 0;
        s.disk[i] = name;
        s.sources[name] = take ? files.substr(at, take) : std::string();
        at += take;
    }
    // Rarely (one input in 512): it takes some 70 ms.
    s.many_records = c.bits(3, 7, 1) && c.byte(8) == 0xFF && !s.disk[0].empty();
    if (s.many_records) {
        s.sources[s.disk[0]] = with_many_records(s.sources[s.disk[0]]);
        s.buffer_size = plat::DEFAULT_STREAM_BUFFER;
    }
    // The index file once more under another spelling of its name: a lookup
    // by a name that is neither must not pick one of them.
    if (c.bits(2, 7, 1) && !s.disk[0].empty()) {
        const std::string twin = spell(s.disk[0], Spelling::every_byte_upper) == s.disk[0]
                                     ? lower(s.disk[0])
                                     : spell(s.disk[0], Spelling::every_byte_upper);
        if (twin != s.disk[0]) s.sources[twin] = s.sources[s.disk[0]];
    }

    if (s.journal == Journal::torn || s.journal == Journal::stale || s.journal == Journal::foreign ||
        s.journal == Journal::other_user) {
        std::vector<JournalEntry> entries;
        const std::string target_base = s.journal == Journal::foreign ? std::string("OTHER.") : disk_base + ".";
        for (std::size_t i = 0; i < 3; ++i) entries.push_back({WORK_NAMES[i], target_base + EXTS[i], {}, {}});
        std::string journal = encode_set_journal(entries);
        if (s.journal == Journal::torn) journal.resize(c.byte(8) % journal.size());
        s.sources[WORK_SET] = journal;
    }
    return s;
}

// The disk before the run: the files, and the journal the setup asks for.
void load(plat::MemoryFileServices& mem, const Setup& s) {
    for (const auto& [name, bytes] : s.sources) mem.put(name, bytes, is_work_name(name) ? 0600 : s.mode);
    if (s.journal == Journal::other_user) mem.set_owner(WORK_SET, 4321, 4321);
    if (s.journal == Journal::finished) {
        std::vector<JournalEntry> entries;
        for (std::size_t i = 0; i < 3; ++i) {
            plat::FileInfo now;
            if (!s.disk[i].empty() && mem.stat(s.disk[i], now)) entries.push_back({WORK_NAMES[i], s.disk[i], now, now});
        }
        mem.put(WORK_SET, encode_set_journal(entries), 0600);
    }
}

Outcome convert(const Setup& s, long fail_at = 0) {
    plat::MemoryFileServices mem;
    load(mem, s);
    return run_qmconv_on(mem, s, fail_at);
}

std::string abort_text() {
    plat::StringConsole con;
    print_message(con, MSG_ABORT);
    return con.text;
}

// What a clean run is to do, from the name rules and the reference.
struct Expected {
    int status = EXIT_CONVERSION_FAILED;
    Files files;                   // the disk after the run
    bool workfile_failed = false;  // the commit cannot make its journal
};

std::string workfile_failed_text() {
    plat::StringConsole con;
    print_message(con, MSG_WORKFILE_OPEN_FAILED);
    print_message(con, MSG_ABORT);
    return con.text;
}

// `before`: the disk as loaded, the journal the setup asks for included.
Expected expect(const Setup& s, const Files& before) {
    Expected e;
    e.files = before;
    const std::optional<ConvName> name = conv_name(s.typed);
    if (!name) {
        e.status = EXIT_USAGE;
        return e;
    }
    // Another user's journal stays; any other goes, its renames not made.
    if (s.journal != Journal::other_user) e.files.erase(WORK_SET);
    std::set<std::string> entries;
    for (const auto& [n, bytes] : e.files) entries.insert(n);
    std::optional<std::string> found[4];
    found[0] = look_up(entries, name->name);
    for (std::size_t i = 1; i < 4; ++i) found[i] = look_up(entries, name->base + EXTS[i]);
    // A journal that shows the set named finished ends the run: it is done.
    const bool whole = !s.disk[0].empty() && !s.disk[1].empty() && !s.disk[2].empty();
    if (s.journal == Journal::finished && whole && found[0] == s.disk[0]) {
        e.status = EXIT_CONVERTED;
        return e;
    }
    if (!found[0] || !found[1] || !found[2]) return e;
    const std::optional<qmref::IndexSet> set =
        qmref::convert_index_set(e.files.at(*found[0]), e.files.at(*found[1]), e.files.at(*found[2]),
                                 found[3] ? &e.files.at(*found[3]) : nullptr);
    // A read-only member (owner-write bit clear) is not replaced, and
    // nothing is committed beside another user's journal.
    if (!set || (s.mode & 0200) == 0) return e;
    if (s.journal == Journal::other_user) {
        e.workfile_failed = true;
        return e;
    }
    e.files[*found[0]] = set->idx;
    e.files[*found[1]] = set->usf;
    e.files[*found[2]] = set->gpi;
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
    if (e.workfile_failed)
        require(o.out == workfile_failed_text(), "a set beside another user's journal was not refused");
}

// After a failed operation or buffer, each file holds its old bytes or its
// new ones; work files and the journal stay only where a failed delete
// left them, where the journal was there before, or where the set was left
// part replaced (or its last directory sync failed) for the next run to
// finish.
void require_old_or_new(const Outcome& o, const Setup& s, const Files& before, const Expected& e) {
    bool part_replaced = false;
    for (const auto& [name, bytes] : o.files) {
        auto was = before.find(name);
        if (!is_work_name(name) && (was == before.end() || bytes != was->second)) part_replaced = true;
    }
    part_replaced = part_replaced && o.status != 0;
    for (const auto& [name, bytes] : o.files) {
        auto was = before.find(name);
        auto will = e.files.find(name);
        if (is_work_name(name)) {
            require(
                o.remove_failed || part_replaced || (name == WORK_SET && o.sync_dir_failed) ||
                    (name == WORK_SET && s.journal != Journal::none && (was == before.end() || bytes == was->second)),
                "a work file was left");
            continue;
        }
        require((was != before.end() && bytes == was->second) || (will != e.files.end() && bytes == will->second),
                "a file holds bytes that are neither its old nor its new ones");
    }
    for (const auto& [name, bytes] : before) {
        require(is_work_name(name) || o.files.count(name), "a file vanished");
    }
    if (o.status == 0)
        require(e.status == 0 && o.out.empty(), "a run with a failure succeeded where a clean one fails");
    else
        require(!o.out.empty(), "a failed run printed nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Choices c(input, CHOICE_BYTES);
    const Setup setup = set_up(input);
    plat::MemoryFileServices loaded;
    load(loaded, setup);
    const Files before = loaded.files();
    const Expected expected = expect(setup, before);

    Outcome first = convert(setup);
    require_as_expected(first, expected);
    // A set of many records is there for the writeback; its clean run is enough.
    if (first.operations == 0 || setup.many_records) return 0;

    // One failed operation, then a clean run in the same directory.
    plat::MemoryFileServices faulted_disk;
    load(faulted_disk, setup);
    Outcome faulted = run_qmconv_on(faulted_disk, setup, 1 + static_cast<long>(c.word(4) % first.operations));
    require_old_or_new(faulted, setup, before, expected);
    Outcome after_fault = run_qmconv_on(faulted_disk, setup);
    require(after_fault.files == expected.files, "a clean run after a failed one did not end with the reference set");

    // Stopped at any operation, the power lost there or only the process
    // gone, then run again: the set ends whole.
    plat::MemoryFileServices stopped_disk;
    load(stopped_disk, setup);
    run_qmconv_on(stopped_disk, setup, 1 + static_cast<long>(c.word(6) % first.operations), true);
    end_stopped_run(stopped_disk, c, 9);
    Outcome resumed = run_qmconv_on(stopped_disk, setup);
    require(resumed.files == expected.files, "a stopped run and a clean one did not end with the reference set");

    plat::AllocFaults::requests = 0;
    convert(setup);
    const long requests = plat::AllocFaults::requests;
    if (requests > 0) {
        plat::AllocFaults::fail_in = 1 + static_cast<long>(c.word(4) % requests);
        Outcome starved = convert(setup);
        plat::AllocFaults::fail_in = 0;
        require_old_or_new(starved, setup, before, expected);
        require(starved.status != 0 || starved.files == expected.files, "a starved run succeeded with other files");
    }
    return 0;
}
