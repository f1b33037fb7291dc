// Fuzzes the shipped case-blind lookup, PosixFileServices::resolve, over a
// real directory. The input is 16 choice bytes: byte 0 bits 0-2 the number
// of entries (1 to 7), bits 3-7 with byte 1 bits 5-7 the base of the name
// looked up, byte 1 bits 0-4 which of the first five entries are
// directories, two bytes per entry (base, then spelling and extension), and
// the last byte the spelling of the name looked up. So the input names up
// to seven entries and one name to look up, each drawn from the grammar of fuzz_names.h (letter case, dots,
// two-byte Shift_JIS characters whose second bytes are letters). The
// entries are made (files or directories) in a fresh directory under
// TMPDIR, and the answer must be what the directory's own listing says: the
// name when it is listed so, else the only entry that is the same name in
// another case, else none (not found, or several: ambiguous). Where TMPDIR
// lies on a file system blind to case, the listing is what that file system
// kept, and the same rule holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "fuzz_names.h"
#include "platform/posix/posix_file_services.h"

using namespace fuzzcheck;
using namespace fuzznames;

namespace {

constexpr std::size_t CHOICE_BYTES = 16;
const char* const EXTS[8] = {"cfg", "CFG", "Cfg", "idx", "IDX", "", "c\x83\x65", "$$$"};

// A name of the grammar, by two choice bytes; no separators in it.
std::string name_of(unsigned base_bits, unsigned spell_bits) {
    std::string name = spell(base_name(base_bits), spelling_of(spell_bits & 7));
    const char* ext = EXTS[(spell_bits >> 3) & 7];
    if (*ext != '\0') name += std::string(".") + spell(ext, spelling_of(spell_bits >> 6));
    for (char& ch : name) {
        if (ch == '/') ch = '_';
    }
    return name;
}

const std::string& scratch_root() {
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qmfuzz-resolve-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) violation("no scratch directory");
        return pattern;
    }();
    // Registered once the name is made, so that it runs before the name goes.
    [[maybe_unused]] static const int removed_at_exit =
        std::atexit([] { std::filesystem::remove_all(scratch_root()); });
    return root;
}

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) violation("the scratch directory cannot be listed");
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Choices c(input, CHOICE_BYTES);
    const std::string dir = scratch_root() + "/d";
    std::filesystem::remove_all(dir);
    if (::mkdir(dir.c_str(), 0700) != 0) violation("mkdir");

    const unsigned entries = 1 + c.bits(0, 0, 3) % 7;
    for (unsigned i = 0; i < entries; ++i) {
        const std::string name = name_of(c.byte(2 + 2 * i), c.byte(3 + 2 * i));
        if (name.empty() || name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (i < 5 && c.bits(1, i, 1) != 0) {
            ::mkdir(path.c_str(), 0700);  // one already there keeps its type
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
    const std::string wanted = name_of(c.byte(0) >> 3 | c.bits(1, 5, 3) << 5, c.byte(CHOICE_BYTES - 1));
    if (wanted.empty() || wanted == "." || wanted == "..") return 0;
    const std::set<std::string> listed = listing(dir);

    context = "looking up [" + wanted + "] among:";
    for (const std::string& n : listed) context += " [" + n + "]";
    plat::PosixFileServices fs(scratch_root());
    std::string found = "(untouched)";
    const plat::Resolve got = fs.resolve("d", wanted, found);

    int same = 0;
    for (const std::string& n : listed) same += same_name(n, wanted) && n != wanted ? 1 : 0;
    if (listed.count(wanted) != 0) {
        require(got == plat::Resolve::exact, "a listed name is not found exactly");
        require(found == wanted, "an exact find gives another spelling");
    } else if (same == 1) {
        require(got == plat::Resolve::case_blind, "the only other spelling is not found");
        require(listed.count(found) != 0 && same_name(found, wanted), "the spelling found is not the one listed");
    } else if (same == 0) {
        require(got == plat::Resolve::not_found, "a name that nothing matches is found");
    } else {
        require(got == plat::Resolve::ambiguous, "several other spellings are not ambiguous");
    }
    return 0;
}
