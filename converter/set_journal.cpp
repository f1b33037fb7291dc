/*
 * Turns the list of a set's pending renames into journal bytes and back, and puts those bytes on
 * disk. Encoding writes a magic line, the entries and an end mark; decoding picks the entry layout
 * from the magic line and then walks the bytes with small readers that share one position, `at`,
 * each moving it past its field when it succeeds. A decoded list is well formed but not yet known
 * to be a set: is_one_set checks that separately. Writing encodes first, then creates, fills and
 * finishes the file and syncs the directory, and hands the file to the caller once all of that has
 * succeeded.
 */
#include "set_journal.h"

#include <cerrno>
#include <cstring>

#include "names.h"
#include "platform/byte_stream.h"
#include "platform/file_names.h"

namespace qmconv {

namespace {

// The digit tells the three entry layouts apart, so a change to the fields encode_set_journal
// writes needs a new magic line and a reader of its own.
const char JOURNAL_MAGIC[] = "QMCV SET 4\n";
const char UNDIGESTED_JOURNAL_MAGIC[] = "QMCV SET 3\n";
const char EARLIER_JOURNAL_MAGIC[] = "QMCV SET 2\n";
const char JOURNAL_END[] = "END\n";

void put_number(std::string& b, std::uint64_t v, char after) {
    b += std::to_string(v);
    b += after;
}

// One decimal number ending in `after`, at `at`; moves `at` past it.
bool take_number(const std::string& b, std::size_t& at, char after, std::uint64_t& v) {
    std::size_t end = b.find(after, at);
    // No terminator means a torn journal, and an empty field is no number. UINT64_MAX has 20
    // digits, so a longer field is refused before its digits are read.
    if (end == std::string::npos || end == at || end - at > 20) return false;
    v = 0;
    for (std::size_t i = at; i < end; ++i) {
        if (b[i] < '0' || b[i] > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(b[i] - '0');
        // Tests before multiplying, so that v never wraps. With v at 1844674407370955161, a digit
        // 5 gives exactly UINT64_MAX and passes, while for a digit 6 the limit is
        // 1844674407370955160 and the number is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    at = end + 1;
    return true;
}

// Reads up to the next NUL and accepts an empty name; decode_set_journal judges the names once the
// whole entry is read.
bool take_name(const std::string& b, std::size_t& at, std::string& name) {
    std::size_t end = b.find('\0', at);
    if (end == std::string::npos) return false;
    name = b.substr(at, end - at);
    at = end + 1;
    return true;
}

// Splits at the first dot, as base_of does: "MEMO.IDX.BAK" has the extension "IDX.BAK" and so
// cannot pass for an index file in is_one_set.
std::string extension_of(const std::string& name) {
    std::size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string base_of(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

std::string encode_set_journal(const std::vector<JournalEntry>& entries) {
    std::string b = JOURNAL_MAGIC;
    for (const JournalEntry& e : entries) {
        b += e.work;
        // A NUL cannot occur in a file name, so it ends one without any escaping, even where the
        // name holds spaces.
        b += '\0';
        b += e.target;
        b += '\0';
        // The order and the separators here must match what take_identities and take_digested
        // read.
        put_number(b, e.work_identity.ino, ' ');
        put_number(b, e.work_identity.size, ' ');
        // A signed time is written as its unsigned bit pattern, since take_number knows no minus
        // sign: -1 becomes 18446744073709551615, and the cast on reading makes it -1 again.
        put_number(b, static_cast<std::uint64_t>(e.work_identity.birth_ns), ' ');
        put_number(b, e.source_identity.ino, ' ');
        put_number(b, e.source_identity.size, ' ');
        put_number(b, static_cast<std::uint64_t>(e.source_identity.mtime_ns), ' ');
        put_number(b, static_cast<std::uint64_t>(e.source_identity.birth_ns), ' ');
        const plat::ContentDigest none;
        b += (e.digests ? e.work_digest : none).hex();
        b += ' ';
        b += (e.digests ? e.source_digest : none).hex();
        b += '\n';
    }
    return b + JOURNAL_END;
}

namespace {

// A digest in hex ending in `after`, at `at`; moves `at` past it.
bool take_digest(const std::string& b, std::size_t& at, char after, plat::ContentDigest& d) {
    std::size_t end = b.find(after, at);
    if (end == std::string::npos || !plat::ContentDigest::from_hex(b.substr(at, end - at), d)) return false;
    at = end + 1;
    return true;
}

// One entry's numbers in the form before the digests: work ino, size,
// birth; source ino, size, mtime, birth; ending in `after`.
bool take_identities(const std::string& bytes, std::size_t& at, JournalEntry& e, char after = '\n') {
    std::uint64_t work_birth = 0;
    std::uint64_t mtime = 0;
    std::uint64_t source_birth = 0;
    // The numbers go straight into the entry, so a failure can leave it half filled; the caller
    // then drops it. The times pass through locals because their fields are signed.
    if (!take_number(bytes, at, ' ', e.work_identity.ino) || !take_number(bytes, at, ' ', e.work_identity.size) ||
        !take_number(bytes, at, ' ', work_birth) || !take_number(bytes, at, ' ', e.source_identity.ino) ||
        !take_number(bytes, at, ' ', e.source_identity.size) || !take_number(bytes, at, ' ', mtime) ||
        !take_number(bytes, at, after, source_birth))
        return false;
    e.work_identity.birth_ns = static_cast<std::int64_t>(work_birth);
    e.source_identity.mtime_ns = static_cast<std::int64_t>(mtime);
    e.source_identity.birth_ns = static_cast<std::int64_t>(source_birth);
    return true;
}

// The current form: the identities, then the work file's and the source's
// digests.
bool take_digested(const std::string& bytes, std::size_t& at, JournalEntry& e) {
    e.digests = true;
    // The last identity ends in a space here, not a line feed, because the digests follow on the
    // same line.
    return take_identities(bytes, at, e, ' ') && take_digest(bytes, at, ' ', e.work_digest) &&
           take_digest(bytes, at, '\n', e.source_digest);
}

// The first form: work dev, ino, size; source dev, ino, size, mtime.
bool take_earlier_identities(const std::string& bytes, std::size_t& at, JournalEntry& e) {
    std::uint64_t dev = 0;
    std::uint64_t mtime = 0;
    // Both device numbers are read into the same variable to step over them. This form has no
    // birth times, so those fields keep their initial values.
    if (!take_number(bytes, at, ' ', dev) || !take_number(bytes, at, ' ', e.work_identity.ino) ||
        !take_number(bytes, at, ' ', e.work_identity.size) || !take_number(bytes, at, ' ', dev) ||
        !take_number(bytes, at, ' ', e.source_identity.ino) || !take_number(bytes, at, ' ', e.source_identity.size) ||
        !take_number(bytes, at, '\n', mtime))
        return false;
    e.source_identity.mtime_ns = static_cast<std::int64_t>(mtime);
    return true;
}

}  // namespace

// On false, `entries` may still hold the entries read before the bad one, so the list counts only
// when the result is true.
bool decode_set_journal(const std::string& bytes, std::vector<JournalEntry>& entries) {
    entries.clear();
    enum class Form { digested, undigested, earlier } form = Form::digested;
    std::size_t at = std::strlen(JOURNAL_MAGIC);
    if (bytes.compare(0, at, JOURNAL_MAGIC) != 0) {
        at = std::strlen(UNDIGESTED_JOURNAL_MAGIC);
        form = Form::undigested;
        if (bytes.compare(0, at, UNDIGESTED_JOURNAL_MAGIC) != 0) {
            at = std::strlen(EARLIER_JOURNAL_MAGIC);
            if (bytes.compare(0, at, EARLIER_JOURNAL_MAGIC) != 0) return false;
            form = Form::earlier;
        }
    }
    // The whole rest must equal the end mark, so a cut-off mark or bytes behind it do not end the
    // loop as a success. Each reader stops at a terminator it has found, which keeps `at` within
    // the bytes, as compare requires. A journal with no entries decodes as true and is turned down
    // by is_one_set.
    while (bytes.compare(at, std::string::npos, JOURNAL_END) != 0) {
        JournalEntry e;
        if (!take_name(bytes, at, e.work) || !take_name(bytes, at, e.target)) return false;
        const bool taken = form == Form::digested     ? take_digested(bytes, at, e)
                           : form == Form::undigested ? take_identities(bytes, at, e)
                                                      : take_earlier_identities(bytes, at, e);
        if (!taken) return false;
        if (!is_set_work_name(e.work) || !plat::is_plain_name(e.target)) return false;
        entries.push_back(std::move(e));
    }
    return true;
}

bool is_one_set(const std::vector<JournalEntry>& entries) {
    const char* const works[] = {WORK_IDX, WORK_USF, WORK_GPI};
    const char* const extensions[] = {"IDX", "USF", "GPI"};
    // Must come before entries[0] is touched, as the list may be empty.
    if (entries.size() != 3) return false;
    const std::string base = base_of(entries[0].target);
    for (std::size_t i = 0; i < 3; ++i) {
        const JournalEntry& e = entries[i];
        // Companions are found ignoring case, so their names may differ in
        // case from the index file's, as the run that wrote the journal
        // read them, in whatever locale.
        if (e.work != works[i] || !plat::is_plain_name(e.target) ||
            !plat::equal_ignoring_ascii_case_in_any_locale(base_of(e.target), base) ||
            !plat::equal_ignoring_ascii_case_in_any_locale(extension_of(e.target), extensions[i]))
            return false;
    }
    return true;
}

JournalWrite write_set_journal(ConvContext& ctx, const std::vector<JournalEntry>& entries,
                               plat::FinishedWorkFile& journal) {
    // The recovery after the lock has removed any journal of ours: what
    // still has the name was left alone, and is not ours to replace.
    plat::FileInfo existing;
    // With any error but ENOENT it is unknown whether the name is free, so that counts as taken
    // too.
    if (ctx.fs.stat(WORK_SET, existing) || ctx.fs.last_error() != ENOENT) return JournalWrite::create_failed;
    const std::string bytes = encode_set_journal(entries);
    plat::OpenWorkFile out;
    const plat::StreamOpen created = out.create(ctx.fs, WORK_SET, bytes.size());
    if (created == plat::StreamOpen::no_memory) return JournalWrite::no_memory;
    if (created == plat::StreamOpen::no_space) return JournalWrite::write_failed;
    if (created != plat::StreamOpen::ok) return JournalWrite::create_failed;
    // The journal must be on the disk, under its name, before the first rename.
    if (!out.out().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        return JournalWrite::write_failed;
    plat::FinishedWorkFile written;
    // Unlike a converted file, the journal replaces no source, so there are no attributes to pass
    // on.
    if (out.finish(nullptr, written) != plat::OutStream::Finish::ok) return JournalWrite::write_failed;
    if (!ctx.fs.sync_dir(WORK_DIR)) return JournalWrite::write_failed;  // `written` removes it
    journal = std::move(written);
    return JournalWrite::ok;
}

}  // namespace qmconv
