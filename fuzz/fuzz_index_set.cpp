// Fuzzes the conversion of a whole index set, and the recovery of a set
// whose commit a stopped run cut short. The input is 20 bytes of choices,
// then the files: three 32-bit little-endian lengths (IDX, USF, GPI;
// 0xFFFFFFFF for a missing file), the three files' bytes, and the rest as
// the GPD (missing when nothing is left) or, when the choices ask for a
// journal of arbitrary bytes, as that journal. The choices give the name
// typed and the names on the disk (case, dots, two-byte characters,
// separators), the buffer size, a journal left by an earlier run and the
// state of each member it names (replaced by an exchange or a rename, its
// work file still there or gone), identities it records wrong (which
// count only where they are sizes: the set is judged by its bytes), another
// user's file under a work name, whether the file system can exchange two
// names, the operation that fails, the one at which a first run stops and
// what a power loss there keeps (or a remount of the volume), and whether the run after that stop fails
// or stops too; the failed operation's error number, whether the runs
// read and write on threads of their own, make backups, are foretold by a
// dry run, on a disk without hard links, a GPD with holes, the allocation
// by new that throws; now and then the index file's records are repeated
// past 4 MiB.
//
// A clean run must do what the plain conversion of the layouts
// (tests/support/reference_converter), the name rules (fuzz_names.h) and
// the recovery's table of member states and set decisions (recovery.h,
// stated again here from the contents the target wrote) say: finish a
// set whose members are all pending or done, drop a journal under which
// nothing was replaced, keep everything and refuse otherwise; then replace
// the three members, found by name, with the reference's bytes and print
// nothing, or fail, print a report ending in the abort message, and change
// nothing more. Of a journal of arbitrary bytes only the outcomes the table
// allows are checked. A failed operation or buffer leaves every member with
// its old or its new bytes and no work file that no journal protects, and a
// clean run after it ends with what one clean run gives; so does a clean
// run after a run stopped anywhere (the power lost there or not), also when
// the run after the stop, the one that finds the journal, fails or stops
// itself. No run removes, renames or changes a file of another user, or
// removes a name that is not a work name. With backups, NAME~ holds the
// member's old bytes wherever it is left. A dry run changes nothing and
// exits as the real run does; one with a failed operation changes nothing
// either. An allocation that throws leaves every member old or new and no
// work file that no journal protects.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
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
using qmconv::MSG_REPLACE_FAILED;
using qmconv::MSG_WORKFILE_OPEN_FAILED;
using qmconv::print_message;
using qmconv::WORK_CFG;
using qmconv::WORK_SET;

namespace {

// The choice bytes: 0 the base name; 1 the letter case typed and on the
// disk; 2 the extension typed, the case of the extensions on the disk and
// a twin of the index file; 3 the buffer size, the mode, a journal and the
// many records; 4-5 the failing operation; 6-7 the stopping one; 8 where a
// torn journal ends; 9 what a power loss at the stop keeps; 10 what befalls
// the run after the stop, the exchange, another user's file under a work
// name and a journal chosen apart from byte 3; 11-12 the operation at which
// the run after the stop fails or stops; 13 what a power loss there keeps;
// 14 the members' states in a journal of a commit cut short and the work
// name another user's file takes; 15 the identities that journal records
// wrong; 16 the threads, backups, dry run, links and error number
// (fuzz_conv.h); 17 zero blocks put in the GPD, read as holes (bit 7; bits
// 0-2 how many blocks, bits 3-6 where); 18-19 the allocation that throws.
constexpr std::size_t CHOICE_BYTES = 20;
constexpr std::uint32_t MISSING = 0xFFFFFFFF;
constexpr std::uint32_t OTHER_USER = 4321;
// Inodes of files that are gone: far above any the disk hands out.
constexpr std::uint64_t GONE_INO = 500000;
const char* const EXTS[4] = {"IDX", "USF", "GPI", "GPD"};
const char* const TYPED_EXTS[8] = {"idx", "IDX", "Idx", "iDX", "idx", "IDXQ", "idx.bak", "ID"};
const char* const WORK_NAMES[3] = {"QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"};
const char OTHER_USERS_BYTES[] = "another user's file\n";

bool is_work_name(const std::string& name) { return QMCONV_WORK_NAMES.count(name) != 0; }

// The name a backup copy (NAME~) is written under before it takes its own:
// a run stopped while it copied leaves it, whole or short, for the next
// run's copy to remove.
bool is_backup_copy_name(const std::string& name) {
    const std::string suffix = "~.$$$";
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The journal an earlier run left: one of ours whose set it finished (its
// members renamed), torn while it was written (its work files made),
// stale (its work files gone, nothing replaced), naming another set, or
// another user's (never read, and left alone); or one of ours of arbitrary
// bytes, or of a commit cut short with each member in a state of its own.
enum class Journal { none, finished, torn, stale, foreign, other_user, arbitrary, interrupted };

// A member of a commit cut short: its work file as recorded and its name
// still the old file; replaced by an exchange, the old file under the work
// name; replaced by a rename; or its name the old file, the work file gone.
enum class Member { pending, exchanged, renamed, lost };

// What befalls the run after the stopped one: nothing, one failed
// operation, or a stop of its own (then a clean run follows).
enum class AfterStop { clean, failed, stopped };

struct Setup {
    std::string typed;      // the argument
    Files sources;          // the members on the disk, before the run
    std::string disk[4];    // the members' names on the disk ("" for a missing one)
    std::string member[3];  // the names the members have, or would have, on the disk
    std::uint32_t mode = 0640;
    std::size_t buffer_size = 16;
    bool many_records = false;  // the index file's records repeated past 4 MiB

    Journal journal = Journal::none;
    std::string journal_bytes;  // of an arbitrary journal
    unsigned torn_at = 0;       // where a torn journal ends (modulo its length)
    // A journal the target writes: the set it names (the base and its dot), each
    // member's state and the bytes of its work file, the identities it
    // records wrong (bit 2i: member i's work file; bit 2i+1: its old file)
    // and which field of them (inode, size, modification time, birth time),
    // and whether in the earlier form.
    std::string journal_base;
    Member members[3] = {Member::pending, Member::pending, Member::pending};
    std::string new_bytes[3];
    unsigned wrong_identities = 0;
    unsigned wrong_field = 0;
    bool earlier_form = false;

    int other_users_work = -1;   // the work name (0-2) holding another user's file, or none
    bool exchange = true;        // the file system can exchange two names, in the first run on a disk
    bool exchange_later = true;  // and in the runs after it
    AfterStop after_stop = AfterStop::clean;
    ConvChoices conv;
    bool holes = false;  // whole blocks of zeros are holes of the disk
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

// The members that byte 3's journals name: renamed in a finished set,
// pending under a torn journal, lost in the others.
Member member_of(Journal journal) {
    switch (journal) {
    case Journal::finished:
        return Member::renamed;
    case Journal::torn:
        return Member::pending;
    default:
        return Member::lost;
    }
}

// The journal of byte 3, or one chosen by byte 10 in its place.
void choose_journal(Setup& s, const Choices& c, const std::string& disk_base) {
    static const Journal JOURNALS[8] = {Journal::none, Journal::none,  Journal::none,    Journal::finished,
                                        Journal::torn, Journal::stale, Journal::foreign, Journal::other_user};
    s.journal = JOURNALS[c.bits(3, 4, 3)];
    s.torn_at = c.byte(8);
    s.journal_base = s.journal == Journal::foreign ? std::string("OTHER.") : disk_base + ".";
    for (Member& m : s.members) m = member_of(s.journal);
    // Byte 10's: 1 arbitrary bytes; 2-5 a commit cut short, with identities
    // recorded wrong in 3 and 5, in the earlier form in 4 and 5.
    const unsigned kind = c.bits(10, 5, 3);
    if (kind == 1) s.journal = Journal::arbitrary;
    if (kind < 2 || kind > 5) return;
    s.journal = Journal::interrupted;
    s.journal_base = disk_base + ".";
    const Member states[4] = {Member::pending, Member::exchanged, Member::renamed, Member::lost};
    for (std::size_t i = 0; i < 3; ++i) s.members[i] = states[c.bits(14, 2 * static_cast<unsigned>(i), 2)];
    if (kind == 3 || kind == 5) s.wrong_identities = c.bits(15, 0, 6);
    s.wrong_field = c.bits(15, 6, 2);
    s.earlier_form = kind >= 4;
}

// What the work files of a journal the target writes hold: the reference's
// bytes where the set converts, else other bytes (a journal proves its work
// files by their identities, whatever they hold); the files as they are,
// for a set that shows finished.
void choose_new_bytes(Setup& s) {
    std::optional<qmref::IndexSet> set;
    if (!s.disk[0].empty() && !s.disk[1].empty() && !s.disk[2].empty())
        set = qmref::convert_index_set(s.sources[s.disk[0]], s.sources[s.disk[1]], s.sources[s.disk[2]],
                                       s.disk[3].empty() ? nullptr : &s.sources[s.disk[3]]);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string old = s.disk[i].empty() ? std::string() : s.sources[s.disk[i]];
        if (s.journal == Journal::finished)
            s.new_bytes[i] = old;
        else if (set)
            s.new_bytes[i] = i == 0 ? set->idx : i == 1 ? set->usf : set->gpi;
        else
            s.new_bytes[i] = old + "\x1A";
    }
}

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
    choose_journal(s, c, disk_base);
    static const AfterStop AFTER_STOP[4] = {AfterStop::clean, AfterStop::failed, AfterStop::stopped,
                                            AfterStop::stopped};
    s.after_stop = AFTER_STOP[c.bits(10, 0, 2)];
    s.exchange = c.bits(10, 2, 1) == 0;
    s.exchange_later = s.exchange != (c.bits(10, 3, 1) != 0);
    // Not beside a journal of arbitrary bytes, which may name that file by
    // its identity as a member's old file, and so have it removed.
    if (c.bits(10, 4, 1) && s.journal != Journal::arbitrary)
        s.other_users_work = static_cast<int>(c.bits(14, 6, 2) % 3);

    const std::string files = input.size() > CHOICE_BYTES ? input.substr(CHOICE_BYTES) : std::string();
    std::size_t at = 12;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string ext = c.bits(2, 3 + static_cast<unsigned>(i), 1) ? lower(EXTS[i]) : EXTS[i];
        const std::string name = disk_base + "." + ext;
        if (i == 3) {
            if (at >= files.size()) break;
            if (s.journal == Journal::arbitrary) {
                s.journal_bytes = files.substr(at);
                break;
            }
            s.disk[3] = name;
            s.sources[name] = files.substr(at);
            break;
        }
        s.member[i] = name;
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
    s.conv = conv_choices(c, 16);
    // On threads every buffer is a hand-over to the other thread: buffers
    // of at least 509 bytes keep such runs fast enough to fuzz.
    if (s.conv.threads) s.buffer_size = std::max<std::size_t>(s.buffer_size, 509);
    // Blocks of zeros in the GPD, which the disk reports as holes: in its
    // middle, or at its end (a hole up to the end).
    s.holes = c.bits(17, 7, 1) != 0;
    if (s.holes && !s.disk[3].empty()) {
        std::string& gpd = s.sources[s.disk[3]];
        const std::size_t zeros = (1 + c.bits(17, 0, 3)) * plat::MemoryFileServices::SPARSE_BLOCK + 17;
        const unsigned where = c.bits(17, 3, 4);
        gpd.insert(where == 0 ? gpd.size() : gpd.size() * where / 16, zeros, '\0');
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
    choose_new_bytes(s);
    return s;
}

// The earlier form of the journal, which a run still reads: device numbers
// beside inode, size and modification time, no birth times.
std::string encode_earlier_journal(const std::vector<JournalEntry>& entries) {
    std::string b = "QMCV SET 2\n";
    for (const JournalEntry& e : entries) {
        const plat::FileInfo& w = e.work_identity;
        const plat::FileInfo& o = e.source_identity;
        b += e.work + '\0' + e.target + '\0';
        b += "77 " + std::to_string(w.ino) + " " + std::to_string(w.size) + " 77 " + std::to_string(o.ino) + " " +
             std::to_string(o.size) + " " + std::to_string(o.mtime_ns) + "\n";
    }
    return b + "END\n";
}

plat::FileInfo gone(std::uint64_t ino, std::size_t size) {
    plat::FileInfo info;
    info.ino = ino;
    info.size = size;
    return info;
}

void make_wrong(plat::FileInfo& identity, unsigned field) {
    switch (field) {
    case 0:
        identity.ino += 1000;
        break;
    case 1:
        identity.size += 1;
        break;
    case 2:
        identity.mtime_ns += 1;
        break;
    default:
        identity.birth_ns = 7;  // the disk in memory knows no birth times: it makes no difference
        break;
    }
}

// Puts each member in its state, writes the journal of the commit that
// left them so, and returns its entries as it records them.
std::vector<JournalEntry> make_journal(plat::MemoryFileServices& mem, const Setup& s) {
    std::vector<JournalEntry> entries;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string ext = s.member[i].substr(s.member[i].size() - 3);
        JournalEntry e{WORK_NAMES[i], s.journal_base + (s.journal == Journal::foreign ? EXTS[i] : ext), {}, {}};
        std::string old_bytes;
        const bool present = mem.get(e.target, old_bytes);
        e.work_identity = gone(GONE_INO + 2 * i, s.new_bytes[i].size());
        e.source_identity = gone(GONE_INO + 2 * i + 1, old_bytes.size());
        if (present) mem.stat(e.target, e.source_identity);
        switch (present ? s.members[i] : Member::lost) {
        case Member::pending:
            mem.put(e.work, s.new_bytes[i], s.mode);
            mem.stat(e.work, e.work_identity);
            break;
        case Member::exchanged:
            mem.put(e.work, old_bytes, s.mode);
            mem.stat(e.work, e.source_identity);
            mem.put(e.target, s.new_bytes[i], s.mode);
            mem.stat(e.target, e.work_identity);
            break;
        case Member::renamed:
            mem.put(e.target, s.new_bytes[i], s.mode);
            mem.stat(e.target, e.work_identity);
            break;
        case Member::lost:
            break;
        }
        if (s.wrong_identities & (1U << (2 * i))) make_wrong(e.work_identity, s.wrong_field);
        if (s.wrong_identities & (2U << (2 * i))) make_wrong(e.source_identity, s.wrong_field);
        if (s.earlier_form) {
            e.work_identity.birth_ns = e.source_identity.birth_ns = 0;
        } else {
            // The digests of the bytes the commit wrote and read.
            e.digests = true;
            e.work_digest = plat::digest_of(s.new_bytes[i].data(), s.new_bytes[i].size());
            e.source_digest = plat::digest_of(old_bytes.data(), old_bytes.size());
        }
        entries.push_back(e);
    }
    std::string bytes = s.earlier_form ? encode_earlier_journal(entries) : encode_set_journal(entries);
    if (s.journal == Journal::torn) bytes.resize(s.torn_at % bytes.size());
    mem.put(WORK_SET, bytes, 0600);
    return entries;
}

// The disk before the run: the files, the journal the setup asks for and
// the members in the states it gives, another user's file. Returns the
// journal's entries when the target wrote them.
std::vector<JournalEntry> load(plat::MemoryFileServices& mem, const Setup& s) {
    mem.set_exchange_supported(s.exchange);
    mem.set_sparse(s.holes);
    for (const auto& [name, bytes] : s.sources) mem.put(name, bytes, s.mode);
    std::vector<JournalEntry> entries;
    switch (s.journal) {
    case Journal::none:
        break;
    case Journal::arbitrary:
        mem.put(WORK_SET, s.journal_bytes, 0600);
        break;
    case Journal::other_user: {
        std::vector<JournalEntry> stale;
        for (std::size_t i = 0; i < 3; ++i) stale.push_back({WORK_NAMES[i], s.journal_base + EXTS[i], {}, {}});
        mem.put(WORK_SET, encode_set_journal(stale), 0600);
        mem.set_owner(WORK_SET, OTHER_USER, OTHER_USER);
        break;
    }
    default:
        entries = make_journal(mem, s);
        break;
    }
    if (s.other_users_work >= 0) {
        const char* name = WORK_NAMES[s.other_users_work];
        mem.put(name, OTHER_USERS_BYTES, 0644);
        mem.set_owner(name, OTHER_USER, OTHER_USER);
    }
    return entries;
}

// From the second run on a disk, the file system as it is then.
void later_runs(plat::MemoryFileServices& mem, const Setup& s) { mem.set_exchange_supported(s.exchange_later); }

Outcome convert(const Setup& s, long fail_at = 0, Run run = Run::real, long throw_at = 0) {
    plat::MemoryFileServices mem;
    load(mem, s);
    return run_qmconv_on(mem, s, fail_at, false, run, throw_at);
}

std::string message_text(const qmconv::Message& message, const std::string& name = {}) {
    plat::StringConsole con;
    print_message(con, message, name);
    print_message(con, MSG_ABORT);
    return con.text;
}

std::string abort_text() {
    plat::StringConsole con;
    print_message(con, MSG_ABORT);
    return con.text;
}

// The recovery's table (recovery.h), stated from the contents recorded: a
// name holds the recorded bytes when its file has the recorded size and
// its bytes the recorded digest; inode numbers and times count for nothing.
bool holds(plat::MemoryFileServices& disk, const std::string& name, const plat::FileInfo& now,
           const plat::FileInfo& recorded, const plat::ContentDigest& digest) {
    std::string bytes;
    return now.is_regular && now.size == recorded.size && disk.get(name, bytes) &&
           plat::digest_of(bytes.data(), bytes.size()) == digest;
}

bool is_ours(plat::MemoryFileServices& disk, const plat::FileInfo& info) {
    return info.is_regular && info.nlink == 1 && info.uid == disk.effective_user();
}

// The three members of one set: the work names in order, onto names of one
// base (up to the first dot) with the extensions IDX, USF and GPI, both
// ignoring case.
bool names_one_set(const std::vector<JournalEntry>& entries) {
    if (entries.size() != 3) return false;
    const std::string base = entries[0].target.substr(0, entries[0].target.find('.'));
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& t = entries[i].target;
        const std::size_t dot = t.find('.');
        if (entries[i].work != WORK_NAMES[i] || t.empty() || t.find('/') != std::string::npos) return false;
        if (!same_name(t.substr(0, dot), base) || dot == std::string::npos || !same_name(t.substr(dot + 1), EXTS[i]))
            return false;
    }
    return true;
}

enum class Decision { none, finish, stale, keep, left_alone };
enum class Work { absent, as_recorded, old_file, other };
enum class State { pending, done, lost, changed };

// One member of the journal as the disk holds it.
struct Look {
    Work work = Work::absent;
    State state = State::changed;
    plat::FileInfo target_now;
};

Work work_of(plat::MemoryFileServices& disk, const JournalEntry& e) {
    plat::FileInfo now;
    if (!disk.stat(e.work, now)) return Work::absent;
    if (is_ours(disk, now) && holds(disk, e.work, now, e.work_identity, e.work_digest)) return Work::as_recorded;
    // What an exchange swapped out, whoever's it is.
    if (now.nlink == 1 && holds(disk, e.work, now, e.source_identity, e.source_digest)) return Work::old_file;
    return Work::other;
}

Look look_at(plat::MemoryFileServices& disk, const JournalEntry& e) {
    Look look;
    look.work = work_of(disk, e);
    if (!disk.stat(e.target, look.target_now)) return look;
    if (holds(disk, e.target, look.target_now, e.source_identity, e.source_digest))
        look.state = look.work == Work::as_recorded ? State::pending : State::lost;
    else if (holds(disk, e.target, look.target_now, e.work_identity, e.work_digest))
        look.state = State::done;
    return look;
}

// The set's decision by its members' states; `refused` is the member a
// refusal names.
Decision decide(const std::vector<JournalEntry>& entries, const std::vector<Look>& looks, std::string& refused) {
    const auto is = [&](State state) {
        return std::any_of(looks.begin(), looks.end(), [&](const Look& l) { return l.state == state; });
    };
    if (!is(State::lost) && !is(State::changed)) {
        // A pending member that may not be replaced now keeps the set.
        for (std::size_t i = 0; i < 3; ++i) {
            if (looks[i].state != State::pending || (looks[i].target_now.mode & 0200) != 0) continue;
            refused = entries[i].target;
            return Decision::keep;
        }
        return Decision::finish;
    }
    // Nothing replaced and nothing changed: the journal is stale.
    if (!is(State::done) && !is(State::changed)) return Decision::stale;
    for (std::size_t i = 0; i < 3; ++i) {
        if (looks[i].state != State::lost && looks[i].state != State::changed) continue;
        refused = entries[i].target;
        break;
    }
    return Decision::keep;
}

struct Recovered {
    Decision decision = Decision::none;
    Files files;          // the disk once the recovery and its sweep of our leftovers are done
    std::string refused;  // of keep: the member the refusal names, as on the disk
};

// What the recovery is to find and do on `disk`, as loaded for `s`.
Recovered recover(plat::MemoryFileServices& disk, const Setup& s, const std::vector<JournalEntry>& entries) {
    Recovered r;
    r.files = disk.files();
    if (s.journal == Journal::other_user) {
        r.decision = Decision::left_alone;
        return r;
    }
    // Not a whole journal of one set (one of arbitrary bytes is taken so
    // here; require_as_expected allows the other outcomes).
    const bool proves_nothing =
        s.journal == Journal::torn || s.journal == Journal::arbitrary || !names_one_set(entries);
    if (s.journal != Journal::none && proves_nothing) {
        r.decision = Decision::stale;
        r.files.erase(WORK_SET);
    } else if (s.journal != Journal::none && s.earlier_form) {
        // Without digests a journal proves nothing of what the names hold:
        // everything is kept.
        r.decision = Decision::keep;
        r.refused = entries[0].target;
        return r;
    } else if (s.journal != Journal::none) {
        std::vector<Look> looks;
        for (const JournalEntry& e : entries) looks.push_back(look_at(disk, e));
        r.decision = decide(entries, looks, r.refused);
        if (r.decision == Decision::keep) return r;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string& work = entries[i].work;
            const bool finished = r.decision == Decision::finish;
            if (finished && looks[i].state == State::pending) r.files[entries[i].target] = r.files.at(work);
            if ((finished && (looks[i].state == State::pending || looks[i].work == Work::old_file)) ||
                (!finished && looks[i].work == Work::as_recorded))
                r.files.erase(work);
        }
        r.files.erase(WORK_SET);
    }
    // Our own leftovers under the work names go; another user's stay.
    for (const char* name : {WORK_CFG, WORK_NAMES[0], WORK_NAMES[1], WORK_NAMES[2]}) {
        plat::FileInfo info;
        if (r.files.count(name) && disk.stat(name, info) && is_ours(disk, info)) r.files.erase(name);
    }
    return r;
}

// What a clean run is to do, from the name rules, the recovery's table and
// the reference.
struct Expected {
    int status = EXIT_CONVERSION_FAILED;
    Files before;                    // the disk as loaded
    Files recovered;                 // once the recovery is done
    Files files;                     // after the run
    std::optional<std::string> out;  // what it prints, where that is known
    bool arbitrary_journal = false;  // the recovery's decision is not worked out
    std::string finished_set;        // a finished set's index file, as the journal names it
};

Expected expect(const Setup& s) {
    plat::MemoryFileServices disk;
    const std::vector<JournalEntry> entries = load(disk, s);
    Expected e;
    e.before = e.recovered = e.files = disk.files();
    const std::optional<ConvName> name = conv_name(s.typed);
    if (!name) {
        e.status = EXIT_USAGE;
        return e;
    }
    const Recovered r = recover(disk, s, entries);
    e.arbitrary_journal = s.journal == Journal::arbitrary;
    e.recovered = r.files;
    switch (r.decision) {
    case Decision::left_alone:
        e.out = message_text(MSG_WORKFILE_OPEN_FAILED);
        return e;
    case Decision::keep:
        e.out = message_text(MSG_REPLACE_FAILED, spell(r.refused, Spelling::upper));
        return e;
    case Decision::none:
    case Decision::stale:
    case Decision::finish:
        break;
    }
    e.files = r.files;
    std::set<std::string> names;
    for (const auto& [n, bytes] : e.files) names.insert(n);
    std::optional<std::string> found[4];
    found[0] = look_up_typed(names, name->name, s.typed);
    for (std::size_t i = 1; i < 3; ++i) found[i] = look_up_typed(names, name->base + EXTS[i], s.typed);
    found[3] = look_up(names, name->base + EXTS[3]);  // named inside the GPI file, not typed
    // A set just finished by its journal is the conversion asked for.
    if (r.decision == Decision::finish && found[0] == entries[0].target) {
        e.status = EXIT_CONVERTED;
        e.out = "";
        return e;
    }
    if (!found[0] || !found[1] || !found[2]) return e;
    const std::optional<qmref::IndexSet> set =
        qmref::convert_index_set(e.files.at(*found[0]), e.files.at(*found[1]), e.files.at(*found[2]),
                                 found[3] ? &e.files.at(*found[3]) : nullptr);
    if (!set) return e;
    // Another user's file where a work file is to go: the set stops there.
    if (s.other_users_work >= 0) {
        e.out = message_text(MSG_WORKFILE_OPEN_FAILED);
        return e;
    }
    // A read-only member (owner-write bit clear) is not replaced.
    if ((s.mode & 0200) == 0) return e;
    if (s.conv.backup) e.files = with_backups(e.files, e.files, {*found[0], *found[1], *found[2]});
    e.files[*found[0]] = set->idx;
    e.files[*found[1]] = set->usf;
    e.files[*found[2]] = set->gpi;
    e.status = EXIT_CONVERTED;
    e.out = "";
    return e;
}

void require_as_expected(const Outcome& o, const Expected& e) {
    if (e.arbitrary_journal && e.status != EXIT_USAGE && (o.status != e.status || o.files != e.files)) {
        // A journal of arbitrary bytes that proves itself: a set it shows
        // finished ends the run, one it cannot finish is kept and refused.
        const bool finished = o.status == EXIT_CONVERTED && o.out.empty() && o.files == e.recovered;
        const bool kept = o.status == EXIT_CONVERSION_FAILED && o.files == e.before && ends_with(o.out, abort_text());
        require(finished || kept, "a journal of arbitrary bytes ended in a state the recovery's table does not allow");
        return;
    }
    require(o.status == e.status, "the run's exit status is not the one the reference gives");
    require(o.files == e.files, "the files differ from what the reference conversion gives");
    if (e.out) require(o.out == *e.out, "the run did not print what it was to print");
    if (e.status == EXIT_CONVERSION_FAILED)
        require(ends_with(o.out, abort_text()), "a failure report does not end in the abort message");
    if (e.status == EXIT_USAGE) require(!o.out.empty(), "a refused name was refused silently");
}

// Each member holds its bytes of before the first run, of once the
// recovery was done, or of the end of a clean run; no other name appears.
void require_members_old_or_new(const Files& files, const Expected& e, const Files& clean_end) {
    for (const auto& [name, bytes] : files) {
        if (is_work_name(name) || is_backup_copy_name(name)) continue;
        bool allowed = false;
        for (const Files* state : {&e.before, &e.recovered, &clean_end}) {
            auto it = state->find(name);
            allowed = allowed || (it != state->end() && it->second == bytes);
        }
        require(allowed, "a file holds bytes that are neither its old nor its new ones");
    }
}

// After a run with a failed operation or buffer, from the disk `start` it
// began on: every member old or new; no member gone; a journal left only
// where it was there before, a failed delete was to remove it, or the set
// was left part replaced for the next run to finish; any other work file
// only where it was there before, a failed delete was to remove it, or a
// journal protects it. The run succeeds only where a clean one does.
void require_old_or_new(const Outcome& o, const Files& start, const Expected& e, const Outcome& clean) {
    require_members_old_or_new(o.files, e, clean.files);
    bool part_replaced = false;
    for (const auto& [name, bytes] : o.files) {
        auto was = start.find(name);
        if (!is_work_name(name) && (was == start.end() || bytes != was->second)) part_replaced = true;
    }
    for (const auto& [name, bytes] : o.files) {
        if (!is_work_name(name)) continue;
        auto was = start.find(name);
        const bool unchanged = was != start.end() && bytes == was->second;
        if (name == WORK_SET)
            require(unchanged || o.remove_failed || part_replaced, "a journal was left");
        else
            require(unchanged || o.remove_failed || o.files.count(WORK_SET),
                    "a work file was left that no journal protects");
    }
    for (const auto& [name, bytes] : start) {
        require(is_work_name(name) || o.files.count(name), "a file vanished");
    }
    if (o.status == 0)
        require(clean.status == 0 && o.out.empty(), "a run with a failure succeeded where a clean one fails");
    else
        require(!o.out.empty(), "a failed run printed nothing");
}

// What a clean run is to leave on a disk that holds `before`: one clean
// run's files; where `before` already is what one clean run left, what a
// second clean run leaves (a set a journal showed finished is converted by
// the next run when its files are still of the old layout).
Files clean_end(const Setup& s, const Files& before, const Outcome& first) {
    if (before != first.files) return first.files;
    plat::MemoryFileServices twice;
    load(twice, s);
    run_qmconv_on(twice, s);
    later_runs(twice, s);
    return run_qmconv_on(twice, s).files;
}

// Every member with its bytes of before, or every member with those one
// clean run leaves: never some of each (work files and backups aside).
bool whole_set(const Files& files, const Files& before, const Files& clean) {
    bool any_old = false;
    bool any_new = false;
    for (const auto& [name, bytes] : files) {
        if (is_work_name(name) || is_backup_name(name)) continue;
        const auto was = before.find(name);
        const auto will = clean.find(name);
        const bool old = was != before.end() && was->second == bytes;
        const bool now = will != clean.end() && will->second == bytes;
        if (old == now) continue;
        any_old = any_old || old;
        any_new = any_new || now;
    }
    return !(any_old && any_new);
}

// Stopped at any operation, the power lost there or only the process gone,
// then run again: the set ends whole; also when the run after the stop
// fails or stops itself.
void check_stops(const Setup& setup, const Choices& c, const Expected& expected, const Outcome& first) {
    plat::MemoryFileServices stopped_disk;
    load(stopped_disk, setup);
    run_qmconv_on(stopped_disk, setup, c.operation(6, first.operations), true);
    end_stopped_run(stopped_disk, c, 9);
    // Where only the process is gone, byte 9's bit 6 mounts the volume
    // again, as FAT under FUSE: every inode renumbered, times coarse.
    if (c.bits(9, 7, 1) == 0 && c.bits(9, 6, 1) != 0) stopped_disk.remount();
    require_members_old_or_new(stopped_disk.files(), expected, first.files);
    later_runs(stopped_disk, setup);
    const std::unique_ptr<plat::MemoryFileServices> replay_disk = stopped_disk.copy();
    later_runs(*replay_disk, setup);
    const Files stopped_files = stopped_disk.files();
    const Outcome resumed = run_qmconv_on(stopped_disk, setup);
    require(resumed.files == clean_end(setup, stopped_files, first),
            "a stopped run and a clean one did not end with one clean run's files");

    // The run after the stop, the one that finds what the stopped one left,
    // fails at an operation or stops too; then a clean run.
    if (setup.after_stop != AfterStop::clean && resumed.operations > 0) {
        const Files start = replay_disk->files();
        const bool stop = setup.after_stop == AfterStop::stopped;
        const Outcome replay = run_qmconv_on(*replay_disk, setup, c.operation(11, resumed.operations), stop);
        if (stop) {
            end_stopped_run(*replay_disk, c, 13);
            require_members_old_or_new(replay_disk->files(), expected, first.files);
        } else {
            require_old_or_new(replay, start, expected, resumed);
        }
        const Files replayed_files = replay_disk->files();
        const Outcome last = run_qmconv_on(*replay_disk, setup);
        // (A stat that said "no such file" of the journal leaves the set to
        // be judged without it: it ends whole, old or new.)
        require(last.files == clean_end(setup, replayed_files, first) ||
                    (!stop && stat_lied(replay) && whole_set(last.files, expected.before, first.files)),
                "a clean run after a failed or stopped run after a stop did not end with one clean run's files");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Choices c(input, CHOICE_BYTES);
    const Setup setup = set_up(input);
    const Expected expected = expect(setup);

    const Outcome first = convert(setup);
    require_as_expected(first, expected);
    if (setup.conv.dry_run) {
        const Outcome dry = convert(setup, 0, Run::dry);
        require(dry.files == expected.before, "a dry run changed the disk");
        require(dry.status == first.status, "a dry run did not exit as the real run does");
        require(!dry.out.empty(), "a dry run said nothing");
    }
    // A set of many records is there for the writeback; its clean run is enough.
    if (first.operations == 0 || setup.many_records) return 0;
    if (setup.conv.dry_run) {
        const Outcome dry = convert(setup, c.operation(4, first.operations), Run::dry);
        Files left = dry.files;
        for (const char* work : WORK_NAMES) {
            if (dry.remove_failed && !expected.before.count(work)) left.erase(work);
        }
        require(left == expected.before || stat_lied(dry), "a dry run with a failed operation changed the disk");
    }

    // One failed operation, then a clean run in the same directory.
    plat::MemoryFileServices faulted_disk;
    load(faulted_disk, setup);
    const Outcome faulted = run_qmconv_on(faulted_disk, setup, c.operation(4, first.operations));
    require_old_or_new(faulted, expected.before, expected, first);
    later_runs(faulted_disk, setup);
    const Outcome after_fault = run_qmconv_on(faulted_disk, setup);
    // (A stat that said "no such file" of the journal leaves the set to be
    // judged without it: it ends whole, old or new.)
    require(after_fault.files == clean_end(setup, faulted.files, first) ||
                (stat_lied(faulted) && whole_set(after_fault.files, expected.before, first.files)),
            "a clean run after a failed one did not end with one clean run's files");

    // Stopped at any operation, the power lost there or only the process
    // gone, then run again: the set ends whole.
    check_stops(setup, c, expected, first);

    plat::AllocFaults::requests = 0;
    convert(setup);
    const long requests = plat::AllocFaults::requests;
    if (requests > 0) {
        plat::AllocFaults::fail_in = c.operation(4, requests);
        const Outcome starved = convert(setup);
        plat::AllocFaults::fail_in = 0;
        require_old_or_new(starved, expected.before, expected, first);
        require(starved.status != 0 || starved.files == first.files, "a starved run succeeded with other files");
    }
    // An allocation by new throws: every work file goes with its owner, or
    // stays for the journal; a clean run then ends the work.
    if (first.allocations > 0) {
        plat::MemoryFileServices thrown_disk;
        load(thrown_disk, setup);
        const Outcome thrown =
            run_qmconv_on(thrown_disk, setup, 0, false, Run::real, c.operation(18, first.allocations));
        require_old_or_new(thrown, expected.before, expected, first);
        require(thrown.status != 0 || thrown.files == first.files,
                "a run whose allocation threw succeeded with other files");
        later_runs(thrown_disk, setup);
        const Outcome after_thrown = run_qmconv_on(thrown_disk, setup);
        require(after_thrown.files == clean_end(setup, thrown.files, first),
                "a clean run after one whose allocation threw did not end with one clean run's files");
    }
    return 0;
}
