#include "set_journal.h"

#include <cstring>

#include "header.h"
#include "platform/byte_stream.h"

const char WORK_SET[] = "QMCV_SET.$$$";

namespace {

const char JOURNAL_MAGIC[] = "QMCV SET 1\n";
const char JOURNAL_END[] = "END\n";
constexpr std::size_t JOURNAL_LIMIT = 64 * 1024;  // three names of a directory fit many times over

bool is_work_name(const std::string& s) { return s == WORK_IDX || s == WORK_USF || s == WORK_GPI; }

// A name in the current directory, as the commit renames onto.
bool is_plain_name(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

bool read_journal(ConvContext& ctx, std::string& bytes) {
    plat::InStream in;
    if (in.open(ctx.fs, WORK_SET, 4096) != plat::StreamOpen::ok) return false;
    bytes.clear();
    std::uint8_t chunk[1024];
    for (;;) {
        std::size_t n = in.read(chunk, sizeof chunk);
        bytes.append(reinterpret_cast<const char*>(chunk), n);
        if (in.failed() || bytes.size() > JOURNAL_LIMIT) return false;
        if (n < sizeof chunk) return true;
    }
}

}  // namespace

std::string encode_set_journal(const std::vector<JournalEntry>& entries) {
    std::string b = JOURNAL_MAGIC;
    for (const auto& [work, target] : entries) {
        b += work;
        b += '\0';
        b += target;
        b += '\0';
    }
    return b + JOURNAL_END;
}

bool decode_set_journal(const std::string& bytes, std::vector<JournalEntry>& entries) {
    entries.clear();
    const std::size_t magic = std::strlen(JOURNAL_MAGIC);
    if (bytes.compare(0, magic, JOURNAL_MAGIC) != 0) return false;
    std::size_t at = magic;
    while (bytes.compare(at, std::string::npos, JOURNAL_END) != 0) {
        std::size_t work_end = bytes.find('\0', at);
        if (work_end == std::string::npos) return false;
        std::size_t target_end = bytes.find('\0', work_end + 1);
        if (target_end == std::string::npos) return false;
        JournalEntry e{bytes.substr(at, work_end - at), bytes.substr(work_end + 1, target_end - work_end - 1)};
        if (!is_work_name(e.first) || !is_plain_name(e.second)) return false;
        entries.push_back(std::move(e));
        at = target_end + 1;
    }
    return true;
}

JournalWrite write_set_journal(ConvContext& ctx, const std::vector<JournalEntry>& entries) {
    const std::string bytes = encode_set_journal(entries);
    plat::OutStream out;
    switch (out.create(ctx.fs, WORK_SET, bytes.size())) {
    case plat::StreamOpen::ok:
        break;
    case plat::StreamOpen::no_memory:
        return JournalWrite::no_memory;
    case plat::StreamOpen::open_failed:
        return JournalWrite::create_failed;
    }
    // The journal must be on the disk, under its name, before the first rename.
    if (out.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) && out.finish(0600) &&
        ctx.fs.sync_dir(WORK_DIR))
        return JournalWrite::ok;
    out.abandon();
    ctx.fs.remove(WORK_SET);
    return JournalWrite::write_failed;
}

bool finish_interrupted_set(ConvContext& ctx) {
    std::string found;
    switch (ctx.fs.resolve(WORK_DIR, WORK_SET, found)) {
    case plat::Resolve::exact:
        break;
    case plat::Resolve::error:
        return false;
    default:
        return true;  // none, or only names that differ in case: not ours
    }
    std::string bytes;
    if (!read_journal(ctx, bytes)) return false;
    std::vector<JournalEntry> entries;
    // A journal that is not whole was being written when its run stopped,
    // before any rename: there is nothing to finish.
    if (decode_set_journal(bytes, entries)) {
        for (const auto& [work, target] : entries) {
            switch (ctx.fs.resolve(WORK_DIR, work, found)) {
            case plat::Resolve::exact:
                if (!ctx.fs.rename(work, target)) return false;
                break;
            case plat::Resolve::error:
                return false;
            default:
                break;  // renamed before the run stopped
            }
        }
        if (!ctx.fs.sync_dir(WORK_DIR)) return false;
    }
    // A journal left in place would be replayed over later runs' work files.
    return ctx.fs.remove(WORK_SET);
}
